// An in-memory spreadsheet application for the sheet routines and flows: files are maps of
// cells, every member call can be made to fail, and every object counts itself, so a test sees
// what was left unreleased, whether Quit came and whether anything was called after it.
#pragma once

#include "gridcontrol/spreadsheet/Automation.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

namespace PellorList::Testing {

using FakeCells = std::map<std::pair<long, long>, Platform::CVariant>;

// Shared by every fake object of one test. A test sets failAt and failCode before a routine runs,
// then reads the counters and flags afterwards to see what the routine did.
struct FakeWorld {
    std::map<std::u16string, FakeCells> files;
    int calls = 0;   // member calls so far, CreateApplication included
    int failAt = -1; // the call (counting from 0) that fails
    // The result of the one failing call, which is set by failAt.
    HRESULT failCode = DISP_E_EXCEPTION;
    // FakeObject constructors raise this and destructors lower it. It is back at its starting
    // value only when every range, sheet, book and application a routine obtained has been
    // released.
    int liveObjects = 0;
    int applications = 0;
    // Raised by each Quit, including a Quit whose step fails.
    int quits = 0;
    // Set by any member call on an object whose application has already quit, and a second Quit
    // counts. The call still goes through Step, so it can succeed.
    bool calledAfterQuit = false;
    bool displayAlerts = true;
    // The value displayAlerts had at the most recent SaveAs. It lets a test check that alerts were
    // off while the file was written, even if the routine turned them back on later.
    bool alertsAtSave = true;

    // The old count is compared before the increment, so failAt 0 fails CreateApplication and
    // failAt 2 fails the third call. Only that one call fails, and every later call succeeds. The
    // default of -1 never matches a count.
    HRESULT Step() { return calls++ == failAt ? failCode : S_OK; }
};

// Counts itself in world.liveObjects while it exists.
class FakeObject {
public:
    // Every fake except FakeAutomation derives from this, so liveObjects counts exactly the
    // objects handed out through unique_ptr.
    explicit FakeObject(FakeWorld& world) : world_(world) { ++world_.liveObjects; }
    ~FakeObject() { --world_.liveObjects; }
    FakeObject(const FakeObject&) = delete;
    FakeObject& operator=(const FakeObject&) = delete;

protected:
    // The session's quit flag is passed in, so a use after Quit is recorded before the call is
    // counted and possibly failed.
    HRESULT Step(const bool& quit)
    {
        if (quit)
            world_.calledAfterQuit = true;
        return world_.Step();
    }
    // Referenced, not owned: the FakeWorld must outlive every fake object made from it.
    FakeWorld& world_;
};

// One application's state: the workbook it is working on and whether it quit.
struct FakeSession {
    // The single sheet of the workbook in use. Books::Open copies a file's cells in, both Add
    // members clear it, and SaveAs copies it out to a file. Every object made from one application
    // refers to this session, so one range's writes are seen by the others.
    FakeCells cells;
    bool quit = false;
};

// FakeObject is a private base, used only for counting and for Step.
class FakeRange final : public IRange, FakeObject {
public:
    FakeRange(FakeWorld& world, FakeSession& session) : FakeObject(world), session_(session) {}
    HRESULT GetItem(long row, long column, VARIANT* value) override
    {
        // A failing step returns before the session is read or written. This pattern repeats in
        // each member below.
        if (HRESULT hr = Step(session_.quit); FAILED(hr))
            return hr;
        auto found = session_.cells.find({row, column});
        // A cell never written leaves *value as the caller passed it and still returns S_OK.
        return found == session_.cells.end() ? S_OK : VariantCopy(value, &found->second.value());
    }
    HRESULT PutItem(long row, long column, const VARIANT& value) override
    {
        if (HRESULT hr = Step(session_.quit); FAILED(hr))
            return hr;
        // operator[] creates the cell if it is missing. A failure from CopyFrom is the call's
        // result.
        return session_.cells[{row, column}].CopyFrom(value);
    }
    HRESULT GetBlock(long row, long column, long rows, long columns, ValueBlock* values) override
    {
        // Cleared before the step, so a failed call gives an empty block rather than stale values.
        values->clear();
        if (HRESULT hr = Step(session_.quit); FAILED(hr))
            return hr;
        // Row-major with default values: cell (row+r, column+c) lands at r*columns+c. For example,
        // with 3 columns, the cell one row down and two columns right is at index 5. Cells not in
        // the map keep the default.
        ValueBlock block(static_cast<std::size_t>(rows * columns));
        for (long r = 0; r < rows; ++r) {
            for (long c = 0; c < columns; ++c) {
                auto found = session_.cells.find({row + r, column + c});
                if (found != session_.cells.end())
                    block[static_cast<std::size_t>(r * columns + c)] = found->second;
            }
        }
        *values = std::move(block);
        return S_OK;
    }
    // Text f goes to row row+f, and its item i goes to column column+i, each stored as a text
    // without typing. Rows may differ in length. A failure part-way leaves the cells already
    // written in place.
    HRESULT PutRows(long row, long column, const TextRows& texts) override
    {
        if (HRESULT hr = Step(session_.quit); FAILED(hr))
            return hr;
        for (std::size_t f = 0; f < texts.size(); ++f) {
            for (std::size_t i = 0; i < texts[f].size(); ++i) {
                auto place = std::pair(row + static_cast<long>(f), column + static_cast<long>(i));
                if (HRESULT hr = session_.cells[place].SetBstr(texts[f][i]); FAILED(hr))
                    return hr;
            }
        }
        return S_OK;
    }

private:
    FakeSession& session_;
};

class FakeSheet final : public IWorksheet, FakeObject {
public:
    FakeSheet(FakeWorld& world, FakeSession& session) : FakeObject(world), session_(session) {}
    HRESULT GetCells(std::unique_ptr<IRange>* cells) override
    {
        if (HRESULT hr = Step(session_.quit); FAILED(hr))
            return hr;
        *cells = std::make_unique<FakeRange>(world_, session_);
        return S_OK;
    }
    HRESULT GetLastUsedRow(long* lastUsedRow, long* lastRow) override
    {
        if (HRESULT hr = Step(session_.quit); FAILED(hr))
            return hr;
        *lastUsedRow =
            session_.cells.empty() ? 1 : std::max(1L, session_.cells.rbegin()->first.first);
        *lastRow = 1048576;
        return S_OK;
    }
    HRESULT SaveAs(std::u16string_view fileName) override
    {
        if (HRESULT hr = Step(session_.quit); FAILED(hr))
            return hr;
        // Records the alerts setting before writing, as the office would have it at that moment.
        world_.alertsAtSave = world_.displayAlerts;
        // An existing file of the same name is replaced without complaint.
        world_.files[std::u16string(fileName)] = session_.cells;
        return S_OK;
    }

private:
    FakeSession& session_;
};

class FakeSheets final : public IWorksheets, FakeObject {
public:
    FakeSheets(FakeWorld& world, FakeSession& session) : FakeObject(world), session_(session) {}
    HRESULT Item(long index, std::unique_ptr<IWorksheet>* sheet) override
    {
        if (HRESULT hr = Step(session_.quit); FAILED(hr))
            return hr;
        // Only the first sheet exists. The step is already counted when a bad index is refused.
        if (index != 1)
            return DISP_E_BADINDEX;
        *sheet = std::make_unique<FakeSheet>(world_, session_);
        return S_OK;
    }
    HRESULT Add(std::unique_ptr<IWorksheet>* sheet) override
    {
        if (HRESULT hr = Step(session_.quit); FAILED(hr))
            return hr;
        // Adding a sheet empties the session, since the fake workbook has room for one sheet only.
        session_.cells.clear();
        *sheet = std::make_unique<FakeSheet>(world_, session_);
        return S_OK;
    }

private:
    FakeSession& session_;
};

class FakeBook final : public IWorkbook, FakeObject {
public:
    FakeBook(FakeWorld& world, FakeSession& session) : FakeObject(world), session_(session) {}
    HRESULT GetWorksheets(std::unique_ptr<IWorksheets>* sheets) override
    {
        if (HRESULT hr = Step(session_.quit); FAILED(hr))
            return hr;
        *sheets = std::make_unique<FakeSheets>(world_, session_);
        return S_OK;
    }

private:
    FakeSession& session_;
};

class FakeBooks final : public IWorkbooks, FakeObject {
public:
    FakeBooks(FakeWorld& world, FakeSession& session) : FakeObject(world), session_(session) {}
    HRESULT Open(std::u16string_view fileName, std::unique_ptr<IWorkbook>* book) override
    {
        if (HRESULT hr = Step(session_.quit); FAILED(hr))
            return hr;
        auto found = world_.files.find(std::u16string(fileName));
        // An unknown name fails after the step has been counted, and the session keeps its cells.
        if (found == world_.files.end())
            return DISP_E_EXCEPTION;
        // A copy, so edits stay out of world_.files until a SaveAs.
        session_.cells = found->second;
        *book = std::make_unique<FakeBook>(world_, session_);
        return S_OK;
    }
    HRESULT Add(std::unique_ptr<IWorkbook>* book) override
    {
        if (HRESULT hr = Step(session_.quit); FAILED(hr))
            return hr;
        session_.cells.clear();
        *book = std::make_unique<FakeBook>(world_, session_);
        return S_OK;
    }

private:
    FakeSession& session_;
};

class FakeApplication final : public IApplication, FakeObject {
public:
    // Each application gets a fresh, empty session of its own.
    explicit FakeApplication(FakeWorld& world) : FakeObject(world) { ++world.applications; }
    HRESULT GetWorkbooks(std::unique_ptr<IWorkbooks>* books) override
    {
        if (HRESULT hr = Step(session_.quit); FAILED(hr))
            return hr;
        *books = std::make_unique<FakeBooks>(world_, session_);
        return S_OK;
    }
    HRESULT PutDisplayAlerts(bool display) override
    {
        if (HRESULT hr = Step(session_.quit); FAILED(hr))
            return hr;
        world_.displayAlerts = display;
        return S_OK;
    }
    HRESULT Quit() override
    {
        // The step comes first, so a second Quit sets calledAfterQuit. The quit count and the flag
        // change even when the step fails.
        HRESULT hr = Step(session_.quit);
        ++world_.quits;
        session_.quit = true;
        return hr;
    }

private:
    // Outlives the objects made from it only while the application exists: the routines
    // release those first, and the counters would show it otherwise.
    FakeSession session_;
};

class FakeAutomation final : public IAutomation {
public:
    explicit FakeAutomation(FakeWorld& world) : world_(world) {}
    HRESULT CreateApplication(std::unique_ptr<IApplication>* app) override
    {
        if (HRESULT hr = world_.Step(); FAILED(hr))
            return hr;
        *app = std::make_unique<FakeApplication>(world_);
        return S_OK;
    }

private:
    FakeWorld& world_;
};

} // namespace PellorList::Testing
