/* Record layouts of the public header. On a 32-bit target every offset and size is the
 * documented one; on 64-bit Linux pointers widen and shift what follows them. */
#include "ORVMSG_VAVU.h"

#include <stddef.h>

/* A C99 static assertion: the array size turns negative when the condition fails. */
#define CHECK_NAME2(line) layout_check_##line
/* The extra level expands __LINE__ to its number before pasting, so each CHECK declares a distinct
   typedef name, such as layout_check_90, and checks on different lines never clash. */
#define CHECK_NAME(line) CHECK_NAME2(line)
#define CHECK(expr) typedef char CHECK_NAME(__LINE__)[(expr) ? 1 : -1]

#if defined(__i386__) || (defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4)
/* P32 picks its first argument on a 32-bit target (i386 or 4-byte pointers) and its second
   everywhere else. */
#define P32(a, b) (a)
#else
#define P32(a, b) (b)
#endif

/* Every offset below counts 4-byte ints; on a target with another int size the numbers would not
   hold. */
CHECK(sizeof(int) == 4);

CHECK(offsetof(ORV_MESSAGE, Priority) == 0);
CHECK(offsetof(ORV_MESSAGE, MessageType) == 4);
CHECK(offsetof(ORV_MESSAGE, MessageSubType) == 8);
CHECK(offsetof(ORV_MESSAGE, MessageClass) == 12);
CHECK(offsetof(ORV_MESSAGE, StoreLevel) == 16);
CHECK(offsetof(ORV_MESSAGE, ReserveTime) == 20);
CHECK(offsetof(ORV_MESSAGE, ReserveDTime) == 36);
/* Up to ReserveDTime both targets agree. On 64-bit, 52 is padded to 56, and CallbackNumber
   following at 64 rather than 56 shows that ReceiveNumber spans 8 bytes there against 4. */
CHECK(offsetof(ORV_MESSAGE, ReceiveNumber) == P32(52, 56));
CHECK(offsetof(ORV_MESSAGE, CallbackNumber) == P32(56, 64));
CHECK(offsetof(ORV_MESSAGE, CustomMessageID) == P32(88, 96));
CHECK(offsetof(ORV_MESSAGE, CallbackUrl) == P32(136, 144));
CHECK(offsetof(ORV_MESSAGE, Subject) == P32(392, 400));
CHECK(offsetof(ORV_MESSAGE, Content) == P32(492, 504));
CHECK(offsetof(ORV_MESSAGE, FileCount) == P32(496, 512));
CHECK(offsetof(ORV_MESSAGE, FilePaths) == P32(500, 520));
CHECK(offsetof(ORV_MESSAGE, FileSize) == P32(504, 528));
CHECK(offsetof(ORV_MESSAGE, PageCount) == P32(508, 532));
CHECK(offsetof(ORV_MESSAGE, CdrTime) == P32(512, 536));
CHECK(offsetof(ORV_MESSAGE, CdrId) == P32(528, 552));
/* 576 on 64-bit is a multiple of 8, so an array of these records keeps the pointer-sized members
   aligned. */
CHECK(sizeof(ORV_MESSAGE) == P32(548, 576));

CHECK(offsetof(ORV_SEND_RESULT, Result) == 0);
CHECK(offsetof(ORV_SEND_RESULT, CustomMessageID) == 4);
/* From these offsets, Result spans 4 bytes, CustomMessageID 48 (4 to 52) and GroupID 64 (52 to
   116). */
CHECK(offsetof(ORV_SEND_RESULT, GroupID) == 52);
CHECK(offsetof(ORV_SEND_RESULT, Count) == 116);
CHECK(offsetof(ORV_SEND_RESULT, ItemText) == 120);
/* ItemText spans 4 bytes on 32-bit (120 to 124) and 8 on 64-bit (120 to 128), moving ItemTextSize
   and the total size along with it. */
CHECK(offsetof(ORV_SEND_RESULT, ItemTextSize) == P32(124, 128));
CHECK(sizeof(ORV_SEND_RESULT) == P32(128, 136));

CHECK(offsetof(ORV_FILE_INFO, Path) == 0);
CHECK(offsetof(ORV_FILE_INFO, FileSize) == 1024);
CHECK(offsetof(ORV_FILE_INFO, PageCount) == 1028);
CHECK(offsetof(ORV_FILE_INFO, Duration) == 1032);
/* None of the offsets here use P32: the record reads the same on both targets, with Path filling
   the first 1024 bytes. */
CHECK(sizeof(ORV_FILE_INFO) == 1036);

CHECK(offsetof(ORV_REPORT, Result) == 0);
CHECK(offsetof(ORV_REPORT, Time) == 4);
CHECK(offsetof(ORV_REPORT, CustomMessageID) == 28);
CHECK(offsetof(ORV_REPORT, JobID) == 76);
CHECK(offsetof(ORV_REPORT, GroupID) == 140);
CHECK(offsetof(ORV_REPORT, Reserved) == 204);
CHECK(offsetof(ORV_REPORT, SendNumber) == 244);
CHECK(offsetof(ORV_REPORT, ReceiveNumber) == 276);
CHECK(offsetof(ORV_REPORT, CallbackNumber) == 308);
CHECK(offsetof(ORV_REPORT, SequenceNumber) == 340);
CHECK(offsetof(ORV_REPORT, MessageType) == 344);
CHECK(offsetof(ORV_REPORT, FinishPage) == 348);
CHECK(offsetof(ORV_REPORT, Duration) == 352);
/* Everything before RelpyInfo is identical on both targets; on 64-bit, 356 rounds up to 360, the
   next multiple of 8. */
CHECK(offsetof(ORV_REPORT, RelpyInfo) == P32(356, 360));
CHECK(offsetof(ORV_REPORT, Fee) == P32(360, 368));
CHECK(offsetof(ORV_REPORT, TelcoInfo) == P32(364, 372));
CHECK(sizeof(ORV_REPORT) == P32(368, 376));

CHECK(offsetof(ORV_ARRIVAL_MESSAGE, JobID) == 0);
CHECK(offsetof(ORV_ARRIVAL_MESSAGE, ServiceProviderID) == 64);
CHECK(offsetof(ORV_ARRIVAL_MESSAGE, EndUserID) == 84);
CHECK(offsetof(ORV_ARRIVAL_MESSAGE, MessageType) == 104);
CHECK(offsetof(ORV_ARRIVAL_MESSAGE, MessageSubType) == 108);
CHECK(offsetof(ORV_ARRIVAL_MESSAGE, SuccessTime) == 112);
CHECK(offsetof(ORV_ARRIVAL_MESSAGE, SendNumber) == 136);
CHECK(offsetof(ORV_ARRIVAL_MESSAGE, ReceiveNumber) == 168);
CHECK(offsetof(ORV_ARRIVAL_MESSAGE, CallbackNumber) == 200);
CHECK(offsetof(ORV_ARRIVAL_MESSAGE, Content) == 232);
CHECK(offsetof(ORV_ARRIVAL_MESSAGE, CallbackUrl) == P32(236, 240));
/* CallbackUrl spans 256 bytes on both targets (236 to 492, 240 to 496); only its start moves,
   after Content grows. */
CHECK(offsetof(ORV_ARRIVAL_MESSAGE, REPLY_INFO) == P32(492, 496));
CHECK(offsetof(ORV_ARRIVAL_MESSAGE, Duration) == P32(496, 504));
CHECK(offsetof(ORV_ARRIVAL_MESSAGE, PageCount) == P32(500, 508));
CHECK(offsetof(ORV_ARRIVAL_MESSAGE, FileSize) == P32(504, 512));
CHECK(sizeof(ORV_ARRIVAL_MESSAGE) == P32(508, 520));

CHECK(offsetof(ORV_MESSAGE_HISTORY, JobID) == 0);
CHECK(offsetof(ORV_MESSAGE_HISTORY, GroupID) == 64);
CHECK(offsetof(ORV_MESSAGE_HISTORY, SequenceNumber) == 128);
CHECK(offsetof(ORV_MESSAGE_HISTORY, MessageType) == 132);
CHECK(offsetof(ORV_MESSAGE_HISTORY, MessageSubType) == 136);
CHECK(offsetof(ORV_MESSAGE_HISTORY, Priority) == 140);
CHECK(offsetof(ORV_MESSAGE_HISTORY, MessageClass) == 144);
CHECK(offsetof(ORV_MESSAGE_HISTORY, ServiceType) == 148);
CHECK(offsetof(ORV_MESSAGE_HISTORY, Status) == 152);
CHECK(offsetof(ORV_MESSAGE_HISTORY, Result) == 156);
CHECK(offsetof(ORV_MESSAGE_HISTORY, SubmitTime) == 160);
CHECK(offsetof(ORV_MESSAGE_HISTORY, ReserveTime) == 176);
CHECK(offsetof(ORV_MESSAGE_HISTORY, ReserveDTime) == 192);
CHECK(offsetof(ORV_MESSAGE_HISTORY, SuccessTime) == 208);
CHECK(offsetof(ORV_MESSAGE_HISTORY, CustomMessageID) == 224);
CHECK(offsetof(ORV_MESSAGE_HISTORY, SendNumber) == 272);
CHECK(offsetof(ORV_MESSAGE_HISTORY, ReceiveNumber) == 304);
CHECK(offsetof(ORV_MESSAGE_HISTORY, CallbackNumber) == 336);
CHECK(offsetof(ORV_MESSAGE_HISTORY, CallbackUrl) == 368);
CHECK(offsetof(ORV_MESSAGE_HISTORY, Subject) == 624);
/* Every field up to Subject lines up on both targets; only Content, and the size after it, differ
   by pointer width. */
CHECK(offsetof(ORV_MESSAGE_HISTORY, Content) == P32(724, 728));
CHECK(sizeof(ORV_MESSAGE_HISTORY) == P32(728, 736));

/* The callback types take exactly the documented arguments. */
static void OnKickout(int handle, int reason, void* user)
{
    (void)handle;
    (void)reason;
    (void)user;
}
/* The void casts silence unused-parameter warnings. The result arrives by pointer, while the
   report and the arriving message are passed by value. */
static void OnResult(int handle, ORV_SEND_RESULT* r, void* user)
{
    (void)handle;
    (void)r;
    (void)user;
}
static void OnReport(int handle, ORV_REPORT r, void* user)
{
    (void)handle;
    (void)r;
    (void)user;
}
static void OnArrival(int handle, ORV_ARRIVAL_MESSAGE m, void* user)
{
    (void)handle;
    (void)m;
    (void)user;
}

/* Each assignment compiles only if the handler's signature matches the header's callback type
   exactly. At run time the pointers are never null, so main returns 0. */
int main(void)
{
    ORVKickoutCallbackFunc k = OnKickout;
    ORVResultCallbackFunc r = OnResult;
    ORVReportCallbackFunc p = OnReport;
    ORVArrivalMessageCallbackFunc a = OnArrival;
    return (k && r && p && a) ? 0 : 1;
}
