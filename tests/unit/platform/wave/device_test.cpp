// waveIn / waveOut against ALSA's file plugin: exact bytes, the notification order and the
// refusals the recorder relies on.

#include "tests/support/wave/WaveTestKit.h"

#include "tests/support/DebugOutputCapture.h"

#include <array>
#include <mutex>

using namespace Platform;
using namespace WaveTest;

namespace {

// flags and bytesRecorded are copied when the notification is handled, because the header may
// change after that.
struct Notice {
    UINT message;
    WAVEHDR* header;
    DWORD flags; // as they were when the notification was handled
    DWORD bytesRecorded;
};

// A hidden window that records the device notifications it is posted, on the test's thread.
class NotificationWindow {
public:
    NotificationWindow()
    {
        // The window class is registered once per process through a static local, so later windows
        // reuse it.
        static const ATOM atom = [] {
            WNDCLASSA cls;
            cls.lpfnWndProc = &Procedure;
            cls.lpszClassName = "WaveTestWindow";
            return RegisterClassA(&cls);
        }();
        EXPECT_NE(atom, 0);
        hwnd_ =
            CreateWindowExA(0, "WaveTestWindow", nullptr, WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(hwnd_, nullptr);
        // Until this pointer is set, Procedure finds null and passes messages on to
        // DefWindowProcA.
        SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~NotificationWindow() { DestroyWindow(hwnd_); }
    // Copying is deleted because the window stores this object's address.
    NotificationWindow(const NotificationWindow&) = delete;
    NotificationWindow& operator=(const NotificationWindow&) = delete;

    // The HWND, passed as the callback argument of opens that use CALLBACK_WINDOW.
    DWORD_PTR Callback() const { return reinterpret_cast<DWORD_PTR>(hwnd_); }
    const std::vector<Notice>& Seen() const { return seen_; }

    // Runs the message loop until `count` notifications have been handled.
    bool PumpUntil(std::size_t count)
    {
        // On timeout PumpUntil returns false, so the caller's ASSERT_TRUE fails instead of the
        // test hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        MSG msg;
        while (seen_.size() < count) {
            // Drains every pending message before rechecking the count, then waits for more to
            // arrive.
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageA(&msg);
            if (seen_.size() >= count)
                break;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            WaitMessage(50);
        }
        return true;
    }

    std::vector<UINT> Messages() const
    {
        std::vector<UINT> messages;
        for (const Notice& n : seen_)
            messages.push_back(n.message);
        return messages;
    }

private:
    static LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<NotificationWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        // Records only messages from MM_WOM_OPEN through MM_WIM_DATA. Open and close carry no
        // header, so their flags and byte count are recorded as 0. wParam, the device handle, must
        // be nonzero.
        if (self && message >= MM_WOM_OPEN && message <= MM_WIM_DATA) {
            auto* header = reinterpret_cast<WAVEHDR*>(lParam);
            self->seen_.push_back({message, header, header ? header->dwFlags : 0,
                                   header ? header->dwBytesRecorded : 0});
            EXPECT_NE(wParam, 0u);
            return 0;
        }
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }

    HWND hwnd_ = nullptr;
    std::vector<Notice> seen_;
};

struct Buffer {
    explicit Buffer(DWORD length) : bytes(length)
    {
        // The header points into bytes, which this Buffer owns, and dwBufferLength starts at the
        // full length.
        header.lpData = reinterpret_cast<char*>(bytes.data());
        header.dwBufferLength = length;
    }
    std::vector<std::uint8_t> bytes;
    WAVEHDR header{};
};

class WaveDeviceTest : public AlsaFiles {};

// Five buffers come back full, in queue order, holding the source's bytes exactly.
TEST_F(WaveDeviceTest, CaptureDeliversTheSourceBytesInQueueOrder)
{
    // Five buffers of 4000 bytes together hold exactly the 20000 source bytes.
    const std::vector<std::uint8_t> source = Pattern(5 * 4000);
    WriteFile("in.raw", source);
    NotificationWindow window;
    HWAVEIN in = nullptr;
    ASSERT_EQ(waveInOpen(&in, WAVE_MAPPER, &kFormat, window.Callback(), 0, CALLBACK_WINDOW),
              MMSYSERR_NOERROR);
    std::array<Buffer, 5> buffers{Buffer(4000), Buffer(4000), Buffer(4000), Buffer(4000),
                                  Buffer(4000)};
    for (Buffer& b : buffers) {
        ASSERT_EQ(waveInPrepareHeader(in, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInAddBuffer(in, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
    ASSERT_TRUE(window.PumpUntil(6)); // OPEN + five DATA

    ASSERT_EQ(waveInReset(in), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInClose(in), MMSYSERR_NOERROR);
    // The close adds MM_WIM_CLOSE as the seventh notice.
    ASSERT_TRUE(window.PumpUntil(7));
    EXPECT_EQ(window.Messages(),
              (std::vector<UINT>{MM_WIM_OPEN, MM_WIM_DATA, MM_WIM_DATA, MM_WIM_DATA, MM_WIM_DATA,
                                 MM_WIM_DATA, MM_WIM_CLOSE}));
    std::vector<std::uint8_t> captured;
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        // Seen()[0] is OPEN, so the DATA notice for buffer i is at index 1 + i.
        const Notice& n = window.Seen()[1 + i];
        EXPECT_EQ(n.header, &buffers[i].header);
        // When each notice was handled, DONE was set and INQUEUE already cleared.
        EXPECT_EQ(n.flags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
        EXPECT_EQ(n.bytesRecorded, 4000u);
        captured.insert(captured.end(), buffers[i].bytes.begin(),
                        buffers[i].bytes.begin() + n.bytesRecorded);
    }
    EXPECT_EQ(captured, source);
}

// The recorder's stop: reset with buffers queued returns each with what was really captured
// (nothing: the device was never started), and the close that follows succeeds with its
// notification after theirs. Before the reset, close and unprepare are refused and change
// nothing.
TEST_F(WaveDeviceTest, ResetReturnsQueuedBuffersThenCloseSucceeds)
{
    WriteFile("in.raw", Pattern(16000));
    NotificationWindow window;
    HWAVEIN in = nullptr;
    ASSERT_EQ(waveInOpen(&in, WAVE_MAPPER, &kFormat, window.Callback(), 0, CALLBACK_WINDOW),
              MMSYSERR_NOERROR);
    Buffer first(4000), second(4000);
    for (Buffer* b : {&first, &second}) {
        ASSERT_EQ(waveInPrepareHeader(in, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInAddBuffer(in, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    // A header that is already queued cannot be added again.
    EXPECT_EQ(waveInAddBuffer(in, &first.header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);

    EXPECT_EQ(waveInClose(in), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveInUnprepareHeader(in, &first.header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_TRUE(first.header.dwFlags & WHDR_PREPARED);

    ASSERT_EQ(waveInReset(in), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInClose(in), MMSYSERR_NOERROR);
    ASSERT_TRUE(window.PumpUntil(4));
    EXPECT_EQ(window.Messages(),
              (std::vector<UINT>{MM_WIM_OPEN, MM_WIM_DATA, MM_WIM_DATA, MM_WIM_CLOSE}));
    EXPECT_EQ(window.Seen()[1].header, &first.header);
    // Both buffers come back with 0 bytes because capture never started.
    EXPECT_EQ(window.Seen()[1].bytesRecorded, 0u);
    EXPECT_EQ(window.Seen()[2].header, &second.header);
    EXPECT_EQ(window.Seen()[2].bytesRecorded, 0u);
    for (const Buffer* b : {&first, &second})
        EXPECT_EQ(b->header.dwFlags & (WHDR_DONE | WHDR_INQUEUE | WHDR_PREPARED),
                  WHDR_DONE | WHDR_PREPARED);

    // Once closed the handle is unknown, and the headers are the caller's again.
    EXPECT_EQ(waveInStart(in), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInClose(in), MMSYSERR_INVALHANDLE);
}

// The recorder's playback chunks, written through two headers in turn, reach the device
// exactly; the close after the last DONE drains.
TEST_F(WaveDeviceTest, PlaybackWritesTheChunksExactly)
{
    // 4000 bytes: two full 1600-byte chunks, then 800.
    const std::vector<std::uint8_t> take = Pattern(1600 * 2 + 800, 3);
    NotificationWindow window;
    HWAVEOUT out = nullptr;
    ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &kFormat, window.Callback(), 0, CALLBACK_WINDOW),
              MMSYSERR_NOERROR);
    Buffer one(1600), two(1600);
    for (Buffer* b : {&one, &two}) {
        // Loop flags are set before prepare; the exact-bytes check at the end still expects each
        // chunk to be played once.
        b->header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
        ASSERT_EQ(waveOutPrepareHeader(out, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    std::size_t position = 0;
    // Copies the next chunk of up to 1600 bytes into the header and shortens dwBufferLength, so
    // the third call writes 800 bytes.
    auto writeNext = [&](Buffer& b) {
        const std::size_t chunk = std::min<std::size_t>(1600, take.size() - position);
        std::copy_n(take.begin() + static_cast<std::ptrdiff_t>(position), chunk, b.bytes.begin());
        b.header.dwBufferLength = static_cast<DWORD>(chunk);
        position += chunk;
        ASSERT_EQ(waveOutWrite(out, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    };
    writeNext(one);
    writeNext(two);
    ASSERT_TRUE(window.PumpUntil(2)); // OPEN, DONE(one)
    // Header one is rewritten only after its DONE, when it is no longer queued.
    writeNext(one);
    // Four notices: OPEN and three DONEs.
    ASSERT_TRUE(window.PumpUntil(4));
    // Only one is unprepared; close is still expected to succeed while two remains prepared.
    ASSERT_EQ(waveOutUnprepareHeader(out, &one.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    ASSERT_TRUE(window.PumpUntil(5));
    EXPECT_EQ(window.Messages(), (std::vector<UINT>{MM_WOM_OPEN, MM_WOM_DONE, MM_WOM_DONE,
                                                    MM_WOM_DONE, MM_WOM_CLOSE}));
    EXPECT_EQ(window.Seen()[1].header, &one.header);
    EXPECT_EQ(window.Seen()[2].header, &two.header);
    ExpectPrefixThenSilence(ReadFile("out.raw"), take);
}

// Open's refusals, each for one reason.
TEST_F(WaveDeviceTest, OpenRefusesWhatItCannotServe)
{
    WAVEFORMATEX stereo24 = kFormat;
    stereo24.wBitsPerSample = 24;
    WAVEFORMATEX alaw = kFormat;
    alaw.wFormatTag = 6;
    struct Case {
        const char* name;
        UINT device;
        const WAVEFORMATEX* format;
        DWORD flags;
        MMRESULT expected;
    } cases[] = {
        {"null format", WAVE_MAPPER, nullptr, CALLBACK_NULL, MMSYSERR_INVALPARAM},
        {"second device", 1, &kFormat, CALLBACK_NULL, MMSYSERR_BADDEVICEID},
        {"24 bits", WAVE_MAPPER, &stereo24, CALLBACK_NULL, WAVERR_BADFORMAT},
        {"not PCM", 0, &alaw, CALLBACK_NULL, WAVERR_BADFORMAT},
        {"event callback", WAVE_MAPPER, &kFormat, 0x00050000, MMSYSERR_INVALFLAG},
        {"function without function", WAVE_MAPPER, &kFormat, CALLBACK_FUNCTION,
         MMSYSERR_INVALPARAM},
    };
    for (const Case& c : cases) {
        // A sentinel value shows that a refused waveInOpen leaves the caller's handle unchanged.
        HWAVEIN in = reinterpret_cast<HWAVEIN>(0x1234);
        EXPECT_EQ(waveInOpen(&in, c.device, c.format, 0, 0, c.flags), c.expected) << c.name;
        EXPECT_EQ(in, reinterpret_cast<HWAVEIN>(0x1234)) << c.name;
        HWAVEOUT out = reinterpret_cast<HWAVEOUT>(0x1234);
        EXPECT_EQ(waveOutOpen(&out, c.device, c.format, 0, 0, c.flags), c.expected) << c.name;
    }
    // A format query with no handle pointer succeeds, because it only checks the format.
    EXPECT_EQ(waveInOpen(nullptr, WAVE_MAPPER, &kFormat, 0, 0, WAVE_FORMAT_QUERY),
              MMSYSERR_NOERROR);
}

// Handles of one kind are unknown to the other, and a header must be prepared first.
TEST_F(WaveDeviceTest, HandlesAndHeadersAreChecked)
{
    HWAVEOUT out = nullptr;
    ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &kFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // A waveOut handle presented as a waveIn handle is unknown to the waveIn calls.
    auto asIn = reinterpret_cast<HWAVEIN>(out);
    EXPECT_EQ(waveInStart(asIn), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInClose(asIn), MMSYSERR_INVALHANDLE);
    Buffer b(160);
    EXPECT_EQ(waveOutWrite(out, &b.header, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    // The unprepared header with a short size gets MMSYSERR_INVALPARAM, not WAVERR_UNPREPARED, so
    // the size is checked before the prepared state.
    EXPECT_EQ(waveOutWrite(out, &b.header, sizeof(WAVEHDR) - 1), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutWrite(out, nullptr, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    // After close, the handle is unknown.
    EXPECT_EQ(waveOutReset(out), MMSYSERR_INVALHANDLE);
}

// A callback function runs on the device's thread and sees the same order as a window.
TEST_F(WaveDeviceTest, CallbackFunctionSeesOpenDataClose)
{
    // Static so that the captureless lambda converts to a WAVECALLBACK function pointer. The mutex
    // guards seen because the callback runs on the device's thread.
    static std::mutex mutex;
    static std::vector<UINT> seen;
    seen.clear();
    WAVECALLBACK callback = [](void*, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
        EXPECT_EQ(instance, 42u);
        std::lock_guard lock(mutex);
        seen.push_back(message);
    };
    WriteFile("in.raw", Pattern(800));
    HWAVEIN in = nullptr;
    ASSERT_EQ(
        waveInOpen(&in, 0, &kFormat, reinterpret_cast<DWORD_PTR>(callback), 42, CALLBACK_FUNCTION),
        MMSYSERR_NOERROR);
    Buffer b(800);
    ASSERT_EQ(waveInPrepareHeader(in, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(in, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
    // Waits for OPEN and DATA only. CLOSE is read right after waveInClose returns, so it must
    // already have been delivered by then.
    ASSERT_TRUE(WaitUntil([] {
        std::lock_guard lock(mutex);
        return seen.size() == 2;
    }));
    ASSERT_EQ(waveInClose(in), MMSYSERR_NOERROR);
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<UINT>{MM_WIM_OPEN, MM_WIM_DATA, MM_WIM_CLOSE}));
}

// A missing PCM: no device, and ALSA's complaint reaches the debug output, not stderr.
TEST_F(WaveDeviceTest, MissingDeviceIsReportedOnTheDebugChannelOnly)
{
    // Points the capture device at a PCM name that does not exist.
    setenv("ORVMSG_CAPTURE_DEVICE", "nosuchpcm", 1);
    TestSupport::DebugOutputCapture debug;
    // Captures stderr around the ALSA calls, so any complaint printed there would fail the
    // empty-text check.
    testing::internal::CaptureStderr();
    const UINT devices = waveInGetNumDevs();
    HWAVEIN in = nullptr;
    const MMRESULT opened = waveInOpen(&in, WAVE_MAPPER, &kFormat, 0, 0, CALLBACK_NULL);
    WAVEINCAPSA caps{};
    const MMRESULT capsResult = waveInGetDevCapsA(0, &caps, sizeof caps);
    const std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_EQ(devices, 0u);
    EXPECT_EQ(opened, MMSYSERR_NODRIVER);
    EXPECT_EQ(capsResult, MMSYSERR_BADDEVICEID);
    EXPECT_EQ(stderrText, "");
    EXPECT_TRUE(debug.Contains("nosuchpcm"));
    // With no device, raising the recording volume is expected to report S_FALSE rather than an
    // error.
    EXPECT_EQ(RaiseRecordingVolume(), S_FALSE);
}

TEST_F(WaveDeviceTest, CapsNameTheCaptureDevice)
{
    EXPECT_EQ(waveInGetNumDevs(), 1u);
    WAVEINCAPSA caps{};
    // WAVE_MAPPER is accepted as a device number for the caps query.
    ASSERT_EQ(waveInGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "cap");
    // A size one byte short of WAVEINCAPSA is refused.
    EXPECT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps - 1), MMSYSERR_INVALPARAM);
}

} // namespace
