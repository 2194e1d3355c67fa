// File dialogs that answer every question with one file name, as a user choosing that file.
#pragma once

#include "gridcontrol/spreadsheet/FileDialogs.h"

#include <string>
#include <utility>

namespace PellorList::Testing {

class AnswerWith final : public IFileDialogs {
public:
    explicit AnswerWith(std::u16string name) : name_(std::move(name)) {}
    bool ChooseOpenFile(const FileDialogRequest&, std::u16string* fileName) override
    {
        *fileName = name_;
        return true;
    }
    bool ChooseSaveFile(const FileDialogRequest&, std::u16string* fileName) override
    {
        *fileName = name_;
        return true;
    }

private:
    std::u16string name_;
};

} // namespace PellorList::Testing
