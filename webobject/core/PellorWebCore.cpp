// The members that do not reach the client library: the property getters, the recorder,
// sound playing, the A-law conversion and opening a file with the shell.

#include "webobject/core/PellorWebCoreImpl.h"
#include "webobject/core/ScriptText.h"

#include "audio/CWavePCM.h"
#include "platform/shell/Shell.h"
#include "platform/text/CodePage.h"
#include "platform/wave/Wave.h"

#include <new>

namespace PellorCOM {

// The page-facing members that never open a library session. The getters hand out copies of stored
// property text. The recorder, sound, shell and A-law members act through impl_ and report in
// State, each inside RunMethod. PropertyUpdate is used by StopRecord here and by the library
// members: Set converts a narrow string to a BSTR and stages it, returning the failure and
// touching no property if conversion fails. Commit then writes every staged value, so an update
// that fails half-way leaves all properties as they were.
HRESULT PropertyUpdate::Set(Platform::CBstr& target, std::string_view narrow)
{
    Platform::CBstr value;
    const HRESULT hr = value.Assign(Platform::NarrowToUtf16(narrow));
    if (FAILED(hr))
        return hr;
    values_.emplace_back(&target, std::move(value));
    return S_OK;
}

// Values are moved into their targets in the order Set was called, so setting one target twice
// leaves the second text. Clearing afterwards makes a repeated Commit write nothing.
void PropertyUpdate::Commit() noexcept
{
    for (auto& [target, value] : values_)
        *target = std::move(value);
    values_.clear();
}

namespace {

// Only a null pVal fails, with E_POINTER. Every other call returns S_OK, even when the copy itself
// fails.
HRESULT CopyProperty(const Platform::CBstr& property, BSTR* pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    // A failed copy is a null result, which a page reads as "".
    *pVal = property.Copy();
    return S_OK;
}

} // namespace

CPellorWebCore::CPellorWebCore() : impl_(std::make_unique<Impl>()) {}

CPellorWebCore::~CPellorWebCore()
{
    // The recorder is closed explicitly before impl_ and everything it holds are destroyed.
    impl_->recorder.Close();
}

HRESULT CPellorWebCore::get_orvuploadpath(BSTR* pVal)
{
    return CopyProperty(impl_->orvuploadpath, pVal);
}
HRESULT CPellorWebCore::get_FileSize(BSTR* pVal)
{
    return CopyProperty(impl_->fileSize, pVal);
}
HRESULT CPellorWebCore::get_PageCount(BSTR* pVal)
{
    return CopyProperty(impl_->pageCount, pVal);
}
HRESULT CPellorWebCore::get_duration(BSTR* pVal)
{
    return CopyProperty(impl_->duration, pVal);
}
HRESULT CPellorWebCore::get_orvresult(BSTR* pVal)
{
    return CopyProperty(impl_->orvresult, pVal);
}
HRESULT CPellorWebCore::get_PCMFilePath(BSTR* pVal)
{
    return CopyProperty(impl_->pcmFilePath, pVal);
}
HRESULT CPellorWebCore::get_WAVFilePath(BSTR* pVal)
{
    return CopyProperty(impl_->wavFilePath, pVal);
}
HRESULT CPellorWebCore::get_MessageID(BSTR* pVal)
{
    return CopyProperty(impl_->messageID, pVal);
}
HRESULT CPellorWebCore::get_SummaryMessageID(BSTR* pVal)
{
    return CopyProperty(impl_->summaryMessageID, pVal);
}
HRESULT CPellorWebCore::get_MessageCount(BSTR* pVal)
{
    return CopyProperty(impl_->messageCount, pVal);
}

HRESULT CPellorWebCore::executefile(BSTR filepath, VARIANT_BOOL* State)
{
    // State is set to true whatever the shell does with the path; the outcome of OpenWithShell is
    // not read.
    return RunMethod(*impl_, State, [&] {
        const std::string path = NarrowArg(filepath);
        Platform::OpenWithShell(path);
        *State = kStateTrue;
        return S_OK;
    });
}

HRESULT CPellorWebCore::InitRecord(VARIANT_BOOL* State)
{
    return RunMethod(*impl_, State, [&] {
        // The volume is raised before Init, and State is true whichever way either call goes.
        impl_->recorder.RaiseRecordingVolume();
        impl_->recorder.Init();
        *State = kStateTrue;
        return S_OK;
    });
}

HRESULT CPellorWebCore::CloseRecord(VARIANT_BOOL* State)
{
    return RunMethod(*impl_, State, [&] {
        impl_->recorder.Close();
        *State = kStateTrue;
        return S_OK;
    });
}

HRESULT CPellorWebCore::Record(VARIANT_BOOL* State)
{
    return RunMethod(*impl_, State, [&] {
        *State = impl_->recorder.Record() ? kStateTrue : kStateFalse;
        return S_OK;
    });
}

HRESULT CPellorWebCore::StopRecord(VARIANT_BOOL* State)
{
    return RunMethod(*impl_, State, [&] {
        const bool saved = impl_->recorder.StopRecord();
        // The recorder keeps the path of each file it wrote, from this take or an earlier one;
        // a save that failed half-way has advanced only the first.
        PropertyUpdate update;
        // The loop pairs each property with the recorder's own path, so both are staged through
        // one update.
        for (auto [property, path] :
             {std::pair{&impl_->pcmFilePath, &impl_->recorder.PCMFilePath()},
              std::pair{&impl_->wavFilePath, &impl_->recorder.WAVFilePath()}}) {
            // An empty path leaves the property's earlier text in place instead of clearing it.
            // For example, if a second take fails after writing only the PCM file, the WAV
            // property keeps the first take's path.
            if (!path->empty()) {
                if (const HRESULT hr = update.Set(*property, *path); FAILED(hr))
                    return hr;
            }
        }
        update.Commit();
        *State = saved ? kStateTrue : kStateFalse;
        return S_OK;
    });
}

HRESULT CPellorWebCore::MicPlay(VARIANT_BOOL* State)
{
    return RunMethod(*impl_, State, [&] {
        *State = impl_->recorder.MicPlay() ? kStateTrue : kStateFalse;
        return S_OK;
    });
}

HRESULT CPellorWebCore::StopPlay(VARIANT_BOOL* State)
{
    return RunMethod(*impl_, State, [&] {
        impl_->recorder.StopPlay();
        *State = kStateTrue;
        return S_OK;
    });
}

HRESULT CPellorWebCore::WavFilePlay(BSTR filepath, VARIANT_BOOL* State)
{
    return RunMethod(*impl_, State, [&] {
        const std::string path = NarrowArg(filepath);
        // SND_ASYNC returns as soon as playing starts, so State is true even if the file turns out
        // to be unplayable.
        Platform::sndPlaySoundA(path.c_str(), SND_ASYNC);
        *State = kStateTrue;
        return S_OK;
    });
}

HRESULT CPellorWebCore::WavFileStop(VARIANT_BOOL* State)
{
    return RunMethod(*impl_, State, [&] {
        // A null sound name with SND_ASYNC stops whatever sound this call path started.
        Platform::sndPlaySoundA(nullptr, SND_ASYNC);
        *State = kStateTrue;
        return S_OK;
    });
}

HRESULT CPellorWebCore::pcmtowave(BSTR pcmfile, VARIANT_BOOL* State)
{
    return RunMethod(*impl_, State, [&] {
        const std::string source = NarrowArg(pcmfile);
        // The target name is derived from the source path by WaveTargetName.
        const std::string target = WaveTargetName(source);
        // A source that cannot be read leaves the target untouched; the outcome is not shown.
        CWavePCM conversion;
        conversion.ConvertAlawToWave(source.c_str(), target.c_str());
        *State = kStateTrue;
        return S_OK;
    });
}

} // namespace PellorCOM
