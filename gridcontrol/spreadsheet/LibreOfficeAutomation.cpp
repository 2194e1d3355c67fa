#include "gridcontrol/spreadsheet/LibreOfficeAutomation.h"

#include "platform/comlite/Module.h"
#include "platform/debugout/DebugOutput.h"

#include <dlfcn.h>

#include <filesystem>
#include <utility>

namespace PellorList {
namespace {

const char* LoaderReason()
{
    const char* reason = ::dlerror();
    return reason != nullptr ? reason : "no reason given";
}

// Every failed load answers this, as an office that does not start does.
HRESULT LoadFailed(const std::string& path, HRESULT why, const char* reason)
{
    Platform::DebugPrintf("LoadOfficeModule(%s) - hr=0x%08x, %s\r\n", path.c_str(),
                          static_cast<unsigned>(why), reason);
    return CO_E_SERVER_EXEC_FAILURE;
}

std::string DefaultPath()
{
    const std::filesystem::path self = Platform::Com::ThisModulePath();
    return (self.parent_path() / kOfficeModuleFile).string();
}

COfficeModuleAutomation& TheAutomation()
{
    // Outlives every static destructor that might use it; the module it loaded stays anyway.
    static auto* automation = new COfficeModuleAutomation(DefaultPath());
    return *automation;
}

} // namespace

COfficeModuleAutomation::COfficeModuleAutomation(std::string path) : path_(std::move(path)) {}

HRESULT COfficeModuleAutomation::CreateApplication(std::unique_ptr<IApplication>* app)
{
    IOfficeModule* module = nullptr;
    if (HRESULT hr = Load(&module); FAILED(hr))
        return hr;
    return module->Automation().CreateApplication(app);
}

void COfficeModuleAutomation::Shutdown()
{
    IOfficeModule* module = nullptr;
    {
        std::lock_guard lock(mutex_);
        module = module_;
    }
    if (module != nullptr)
        module->Shutdown();
}

void COfficeModuleAutomation::SetPath(std::string path)
{
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
}

HRESULT COfficeModuleAutomation::Load(IOfficeModule** module)
{
    std::lock_guard lock(mutex_);
    if (module_ != nullptr) {
        *module = module_;
        return S_OK;
    }
    // RTLD_NOW: a library of the office that cannot be bound fails here, once, not in the middle
    // of an import. RTLD_NODELETE: the handle is dropped below on every path, and UNO cannot be
    // unloaded under a running program, so a module that loaded stays.
    void* library = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr)
        return LoadFailed(path_, HRESULT_FROM_WIN32(126), LoaderReason()); // ERROR_MOD_NOT_FOUND
    ::dlerror(); // a stale message would be taken for the look-up's reason
    auto entry = reinterpret_cast<PFN_OfficeModule>(::dlsym(library, kOfficeModuleEntry));
    if (entry == nullptr) {
        const HRESULT hr = LoadFailed(path_, HRESULT_FROM_WIN32(127), LoaderReason());
        ::dlclose(library);
        return hr;
    }
    IOfficeModule* loaded = nullptr;
    if (HRESULT hr = entry(kOfficeModuleVersion, &loaded); FAILED(hr) || loaded == nullptr) {
        const HRESULT answer = LoadFailed(path_, FAILED(hr) ? hr : E_POINTER,
                                          "the entry point refused this version of the grid");
        ::dlclose(library);
        return answer;
    }
    ::dlclose(library); // the module stays mapped (RTLD_NODELETE)
    module_ = loaded;
    *module = module_;
    return S_OK;
}

IAutomation& LibreOfficeAutomation()
{
    return TheAutomation();
}

void ShutdownLibreOffice()
{
    TheAutomation().Shutdown();
}

void SetOfficeModulePath(std::string path)
{
    TheAutomation().SetPath(std::move(path));
}

} // namespace PellorList
