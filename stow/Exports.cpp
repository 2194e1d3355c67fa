// The C functions of stow.h: check the handle, make one call, turn the HRESULT into the C result.
// Nothing is thrown across this boundary: the session's operations catch what they allocate.
#include "stow.h"

#include "stow/CStowSession.h"
#include "stow/StowErrors.h"

using Stow::CStowSession;

namespace {

int Result(HRESULT hr)
{
    return SUCCEEDED(hr) ? 1 : 0;
}

// A transfer call made from inside the progress callback would re-enter the easy handle.
bool RefuseIfBusy(CStowSession* session)
{
    if (!session->InTransfer())
        return false;
    session->SetError(Stow::HResultFromStowError(STOW_ERR_BUSY),
                      "called from inside the progress callback");
    return true;
}

// After a transfer: if stow_free was called from inside its progress callback, the session
// goes now, once nothing uses it any more.
int FinishTransfer(CStowSession* session, HRESULT hr)
{
    if (session->FreeRequested()) {
        delete session;
        return 0;
    }
    return Result(hr);
}

} // namespace

extern "C" {

STOW_API stow_session* stow_init(const char* access1, const char* access2,
                                 stow_progress_callback progress, void* user)
{
    CStowSession* session = nullptr;
    if (FAILED(CStowSession::Create(access1, access2, progress, user, &session)))
        return nullptr;
    return Stow::ToHandle(session);
}

STOW_API int stow_make_directory(stow_session* handle, const char* path)
{
    CStowSession* session = Stow::FromHandle(handle);
    if (session == nullptr || RefuseIfBusy(session))
        return 0;
    return Result(session->MakeDirectory(path));
}

STOW_API int stow_upload(stow_session* handle, const char* local_path, const char* storage_path,
                         int replace, long long offset, long long length)
{
    CStowSession* session = Stow::FromHandle(handle);
    if (session == nullptr || RefuseIfBusy(session))
        return 0;
    if (replace != 1 || offset != -1 || length != -1) {
        session->ClearError();
        session->SetError(Stow::HResultFromStowError(STOW_ERR_ARGUMENT),
                          "upload takes 1, -1, -1 after the paths");
        return 0;
    }
    return FinishTransfer(session, session->Upload(local_path, storage_path));
}

STOW_API int stow_download(stow_session* handle, const char* storage_path, const char* local_path,
                           int mode, long long offset, long long length)
{
    CStowSession* session = Stow::FromHandle(handle);
    if (session == nullptr || RefuseIfBusy(session))
        return 0;
    if (offset != -1 || length != -1) {
        session->ClearError();
        session->SetError(Stow::HResultFromStowError(STOW_ERR_ARGUMENT),
                          "download takes -1, -1 after the mode");
        return 0;
    }
    return FinishTransfer(session, session->Download(storage_path, local_path, mode));
}

STOW_API int stow_get_error_number(stow_session* handle)
{
    CStowSession* session = Stow::FromHandle(handle);
    return session != nullptr ? session->ErrorNumber() : STOW_ERR_ARGUMENT;
}

STOW_API const char* stow_get_error_message(stow_session* handle)
{
    CStowSession* session = Stow::FromHandle(handle);
    return session != nullptr ? session->ErrorMessage() : nullptr;
}

STOW_API void stow_free(stow_session* handle)
{
    CStowSession* session = Stow::FromHandle(handle);
    if (session == nullptr)
        return;
    if (session->InTransfer()) {
        session->RequestFree();
        return;
    }
    delete session;
}

} // extern "C"
