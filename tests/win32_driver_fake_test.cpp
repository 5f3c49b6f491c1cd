// The Win32 serial port against a fake driver: the cases a real adapter shows on a real PC
// and Wine never does (a cancel the driver does not end, a late completion, waits aborted
// for ever, the error codes of a removed adapter).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <ostream>
#include <string>

#include "serial/win32_calls.h"
#include "serial/win32_port.h"
#include "tests/case_name.h"

namespace korbalind::serial {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A port handle nothing else uses; the fake never hands it to the system.
const HANDLE kFakePort = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0x7A5C));

// How the fake's arrival wait (WaitCommEvent) answers.
enum class Arrival {
    Pending,               // stays pending until cancelled (or for ever when cancels are stuck)
    AbortedAtOnce,         // ends at once, every time, with ERROR_OPERATION_ABORTED
    AnsweredAtOnce,        // reports an event at once, every time, with nothing queued
    SignalsOnceThenPends,  // one byte-received event, then pending for good
};

class FakeDriver final : public Win32Calls {
  public:
    Arrival arrival = Arrival::Pending;
    bool cancelsStuck = false;         // CancelIoEx never ends the call
    bool readsPend = false;            // ReadFile never completes on its own
    DWORD queued = 0;                  // what ClearCommError reports waiting
    std::atomic<DWORD> queryError{0};  // ClearCommError fails with this once set
    std::atomic<int> arrivalWaits{0};

    // What the driver was handed and may still write into.
    void* readBuffer = nullptr;
    DWORD readSize = 0;
    OVERLAPPED* readCall = nullptr;
    DWORD* arrivalMask = nullptr;
    OVERLAPPED* arrivalCall = nullptr;

    HANDLE CreateFileA(const char*, DWORD, DWORD, DWORD, DWORD) override { return kFakePort; }
    BOOL CloseHandle(HANDLE) override { return TRUE; }
    BOOL SetupComm(HANDLE, DWORD, DWORD) override { return TRUE; }
    BOOL GetCommState(HANDLE, DCB* dcb) override {
        *dcb = DCB{};
        dcb->DCBlength = sizeof *dcb;
        return TRUE;
    }
    BOOL SetCommState(HANDLE, DCB*) override { return TRUE; }
    BOOL SetCommTimeouts(HANDLE, COMMTIMEOUTS*) override { return TRUE; }
    BOOL SetCommMask(HANDLE, DWORD) override { return TRUE; }
    BOOL PurgeComm(HANDLE, DWORD) override { return TRUE; }
    BOOL ClearCommError(HANDLE, DWORD* errors, COMSTAT* state) override {
        if (const DWORD error = queryError.load(); error != 0) {
            ::SetLastError(error);
            return FALSE;
        }
        *errors = 0;
        *state = COMSTAT{};
        state->cbInQue = queued;
        return TRUE;
    }
    BOOL ReadFile(HANDLE, void* buffer, DWORD size, OVERLAPPED* call) override {
        readBuffer = buffer;
        readSize = size;
        readCall = call;
        if (readsPend) {
            ::SetLastError(ERROR_IO_PENDING);
            return FALSE;
        }
        std::memset(buffer, 0x55, size);
        call->InternalHigh = size;
        ::SetEvent(call->hEvent);
        queued = 0;
        return TRUE;
    }
    BOOL WriteFile(HANDLE, const void*, DWORD size, OVERLAPPED* call) override {
        call->InternalHigh = size;
        ::SetEvent(call->hEvent);
        return TRUE;
    }
    BOOL WaitCommEvent(HANDLE, DWORD* mask, OVERLAPPED* call) override {
        arrivalMask = mask;
        arrivalCall = call;
        const int turn = arrivalWaits++;
        switch (arrival) {
            case Arrival::AnsweredAtOnce:
                *mask = EV_RXCHAR;
                return TRUE;
            case Arrival::AbortedAtOnce:
                ::SetEvent(call->hEvent);
                break;
            case Arrival::SignalsOnceThenPends:
                if (turn == 0) {
                    *mask = EV_RXCHAR;
                    ::SetEvent(call->hEvent);
                }
                break;
            case Arrival::Pending:
                break;
        }
        ::SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    BOOL GetOverlappedResult(HANDLE, OVERLAPPED* call, DWORD* moved, BOOL) override {
        if (call == arrivalCall) {
            const bool signalled = ::WaitForSingleObject(call->hEvent, 0) == WAIT_OBJECT_0;
            if (arrival == Arrival::AbortedAtOnce || (signalled && cancelled_)) {
                ::SetLastError(ERROR_OPERATION_ABORTED);
                return FALSE;
            }
            if (signalled && arrival == Arrival::SignalsOnceThenPends && arrivalWaits == 1) {
                return TRUE;
            }
            ::SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        if (call == readCall && readsPend && !cancelled_) {
            ::SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        *moved = static_cast<DWORD>(call->InternalHigh);
        return TRUE;
    }
    BOOL CancelIoEx(HANDLE, OVERLAPPED* call) override {
        if (!cancelsStuck) {
            cancelled_ = true;
            call->InternalHigh = 0;
            ::SetEvent(call->hEvent);
        }
        return TRUE;
    }

  private:
    bool cancelled_ = false;
};

// Whether p lies on this thread's stack, where a buffer dies with its function.
bool OnThisStack(const void* p) {
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    ::GetCurrentThreadStackLimits(&low, &high);
    const auto at = reinterpret_cast<ULONG_PTR>(p);
    return at >= low && at < high;
}

bool Inside(const void* p, const void* object, std::size_t size) {
    const auto* at = static_cast<const std::uint8_t*>(p);
    const auto* begin = static_cast<const std::uint8_t*>(object);
    return at >= begin && at < begin + size;
}

// The driver ends the given-up call after all: it writes its buffers and signals the
// event. True when the event was still open to be signalled.
bool CompleteLate(OVERLAPPED* call, void* bytes, std::size_t size) {
    std::memset(bytes, 0xA5, size);
    call->Internal = 0;
    call->InternalHigh = size;
    return ::SetEvent(call->hEvent) != 0;
}

TEST(Win32DriverFakeTest, ReadGivenUpToAStuckDriverKeepsItsBufferForTheLateCompletion) {
    FakeDriver driver;
    driver.readsPend = true;
    driver.cancelsStuck = true;
    driver.queued = 600;
    auto port = std::make_unique<Win32Port>(driver);
    ASSERT_TRUE(port->OpenPort("\\\\.\\COM7"));
    port->WaitInput(600, milliseconds(100));
    EXPECT_FALSE(port->PortOpen());
    EXPECT_NE(port->LastError().find("did not end the cancelled call"), std::string::npos)
        << port->LastError();
    ASSERT_NE(driver.readBuffer, nullptr);
    EXPECT_FALSE(OnThisStack(driver.readBuffer));
    EXPECT_FALSE(Inside(driver.readBuffer, port.get(), sizeof(Win32Port)));
    port.reset();
    EXPECT_TRUE(CompleteLate(driver.readCall, driver.readBuffer, driver.readSize));
}

TEST(Win32DriverFakeTest, ArrivalWaitGivenUpAtCloseKeepsItsEventBits) {
    FakeDriver driver;
    driver.cancelsStuck = true;
    auto port = std::make_unique<Win32Port>(driver);
    ASSERT_TRUE(port->OpenPort("\\\\.\\COM7"));
    port->WaitInput(1, milliseconds(20));  // leaves the arrival wait pending
    ASSERT_NE(driver.arrivalMask, nullptr);
    EXPECT_FALSE(OnThisStack(driver.arrivalMask));
    EXPECT_FALSE(Inside(driver.arrivalMask, port.get(), sizeof(Win32Port)));
    port->ClosePort();
    port.reset();
    EXPECT_TRUE(CompleteLate(driver.arrivalCall, driver.arrivalMask, sizeof(DWORD)));
}

struct AnswerCase {
    const char* name;
    Arrival arrival;
    bool staysOpen;
    const char* errorPart;  // in LastError when the port closed
    int maxArrivalWaits;    // 0: any number; else more means the wait spun
    friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
};

class Win32DriverAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

// A driver that answers every wait at once must not turn a bounded wait into a spin
// without end.
TEST_P(Win32DriverAnswerTest, InputWaitEndsByItsDeadline) {
    const auto& c = GetParam();
    FakeDriver driver;
    driver.arrival = c.arrival;
    Win32Port port(driver);
    ASSERT_TRUE(port.OpenPort("\\\\.\\COM7"));
    auto waited = std::async(std::launch::async, [&port] {
        const auto start = steady_clock::now();
        port.WaitInput(1, milliseconds(200));
        return steady_clock::now() - start;
    });
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the wait spins past its deadline";
    EXPECT_GE(waited.get(), c.staysOpen ? milliseconds(200) : milliseconds(0));
    EXPECT_EQ(port.PortOpen(), c.staysOpen);
    if (!c.staysOpen) {
        EXPECT_NE(port.LastError().find(c.errorPart), std::string::npos) << port.LastError();
    }
    if (c.maxArrivalWaits > 0) {
        EXPECT_LE(driver.arrivalWaits.load(), c.maxArrivalWaits);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Win32DriverAnswerTest,
    ::testing::Values(AnswerCase{"AbortedEveryTime", Arrival::AbortedAtOnce, true, "", 1000},
                      AnswerCase{"EventEveryTimeNothingQueued", Arrival::AnsweredAtOnce, true, "",
                                 0},
                      AnswerCase{"NeverAnswers", Arrival::Pending, true, "", 0}),
    test::CaseName());

struct GoneCase {
    const char* name;
    DWORD error;
    bool gone;
    friend void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }
};

class Win32DeviceGoneTest : public ::testing::TestWithParam<GoneCase> {};

TEST_P(Win32DeviceGoneTest, QueryErrorOfARemovedAdapterReadsAsHungUp) {
    const auto& c = GetParam();
    FakeDriver driver;
    Win32Port port(driver);
    ASSERT_TRUE(port.OpenPort("\\\\.\\COM7"));
    driver.queryError = c.error;
    port.WaitInput(1, milliseconds(50));
    EXPECT_FALSE(port.PortOpen());
    const bool hungUp =
        port.LastError().find("the cable or adapter was disconnected") != std::string::npos;
    EXPECT_EQ(hungUp, c.gone) << port.LastError();
}

INSTANTIATE_TEST_SUITE_P(
    Codes, Win32DeviceGoneTest,
    ::testing::Values(GoneCase{"InvalidFunction", ERROR_INVALID_FUNCTION, true},
                      GoneCase{"FileNotFound", ERROR_FILE_NOT_FOUND, true},
                      GoneCase{"DevNotExist", ERROR_DEV_NOT_EXIST, true},
                      GoneCase{"NoSuchDevice", 433, true},
                      GoneCase{"BadCommand", ERROR_BAD_COMMAND, true},
                      GoneCase{"DeviceNotConnected", ERROR_DEVICE_NOT_CONNECTED, true},
                      GoneCase{"InvalidParameter", ERROR_INVALID_PARAMETER, false}),
    test::CaseName());

// A driver that signalled once (so waits trust its event) and then never ends a wait
// when its adapter is pulled: the hour-long connect wait still notices within seconds.
TEST(Win32DriverFakeTest, LongWaitNoticesARemovalTheDriverDoesNotSignal) {
    FakeDriver driver;
    driver.arrival = Arrival::SignalsOnceThenPends;
    Win32Port port(driver);
    ASSERT_TRUE(port.OpenPort("\\\\.\\COM7"));
    auto waited = std::async(std::launch::async, [&port] {
        port.WaitInput(1, std::chrono::hours(1));
        return port.PortOpen();
    });
    ASSERT_EQ(waited.wait_for(milliseconds(300)), std::future_status::timeout);
    driver.queryError = ERROR_BAD_COMMAND;
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the removal went unnoticed";
    EXPECT_FALSE(waited.get());
    EXPECT_NE(port.LastError().find("disconnected"), std::string::npos) << port.LastError();
}

}  // namespace
}  // namespace korbalind::serial
