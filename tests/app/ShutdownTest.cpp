#include "AppTestSupport.h"
#include "PrivateBus.h"
#include "app/Shutdown.h"

namespace tunorra::test {
namespace {

// The requests that reached the logind stand-in so far.
std::string PowerOffCalls() {
  return ReadFile(ThePrivateBus().PowerOffLog());
}

class ShutdownTest : public TAppTest {};

TEST_F(ShutdownTest, AHeldPowerKeyWithShutdownOnPowersOffOnceTheWindowIsDestroyed) {
  const std::string before = PowerOffCalls();
  {
    TZarvikTunorra window;
    ShowActive(window);
    Ticks(window, 1);
    window.State().ShutdownRequested = kFlagTrue;  // set by the handset thread
    Ticks(window, 1);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.EntryList(), nullptr);
    EXPECT_EQ(PowerOffCalls(), before);  // not before the window is destroyed
    EXPECT_EQ(window.State().ShutdownRequested.load(), kFlagTrue);
  }
  EXPECT_EQ(PowerOffCalls(), before + "PowerOff false\n");
}

// The answer is read: logind's taking the request gives no reason to report.
TEST_F(ShutdownTest, ARequestLogindTakesGivesNoFailure) {
  const std::string before = PowerOffCalls();
  EXPECT_EQ(RequestPowerOff(), "");
  EXPECT_EQ(PowerOffCalls(), before + "PowerOff false\n");
}

TEST_F(ShutdownTest, AnyOtherCloseLeavesTheMachineAlone) {
  const std::string before = PowerOffCalls();
  {
    TZarvikTunorra window;
    ShowActive(window);
    Ticks(window, 1);
    window.State().CloseRequested = kFlagTrue;
    Ticks(window, 1);
    EXPECT_FALSE(window.isVisible());
  }
  {
    TZarvikTunorra window;
    ShowActive(window);
    window.close();
  }
  EXPECT_EQ(PowerOffCalls(), before);
}

TEST(PrivateBusTest, TheTestsSystemBusIsTheirOwn) {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(std::string(address), ThePrivateBus().Address());
  EXPECT_NE(std::string(address).find("/tmp/tunorra-bus-"), std::string::npos) << address;
}

}  // namespace
}  // namespace tunorra::test
