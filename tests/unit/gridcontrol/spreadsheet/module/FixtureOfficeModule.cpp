// Stand-ins for the office module, for the loader's tests. Built three ways:
//   FIXTURE_OFFICE    the in-memory spreadsheet application behind the module's entry point, so
//                     the grid's flows run through dlopen without an office;
//   FIXTURE_NOENTRY   a library without the entry point;
//   FIXTURE_REFUSING  an entry point that refuses every version.
// Each also exports FixtureOfficeWorld and FixtureOfficeShutdowns, which a test finds with
// dlsym, to see what went on behind the entry point.
#include "gridcontrol/spreadsheet/OfficeModule.h"
#include "tests/unit/gridcontrol/spreadsheet/FakeAutomation.h"

namespace {

using namespace PellorList;

struct FixtureState {
    Testing::FakeWorld world;
    int shutdowns = 0;
};

FixtureState& State()
{
    static FixtureState state;
    return state;
}

class CFixtureModule final : public IOfficeModule {
public:
    IAutomation& Automation() override { return automation_; }
    void Shutdown() override { ++State().shutdowns; }

private:
    Testing::FakeAutomation automation_{State().world};
};

} // namespace

extern "C" __attribute__((visibility("default"))) PellorList::Testing::FakeWorld*
FixtureOfficeWorld()
{
    return &State().world;
}

extern "C" __attribute__((visibility("default"))) int FixtureOfficeShutdowns()
{
    return State().shutdowns;
}

#if defined(FIXTURE_OFFICE) || defined(FIXTURE_REFUSING)
extern "C" __attribute__((visibility("default"))) HRESULT
PellorListOfficeModule(unsigned version, IOfficeModule** module)
{
#ifdef FIXTURE_REFUSING
    (void)version;
    (void)module;
    return E_NOINTERFACE;
#else
    if (version != kOfficeModuleVersion)
        return E_NOINTERFACE;
    static CFixtureModule instance;
    *module = &instance;
    return S_OK;
#endif
}
#endif
