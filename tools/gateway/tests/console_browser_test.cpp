// The console in a real headless Chromium: a gateway with three simulated
// readers and a real mosquitto, checked by console_browser.py through
// Selenium.  The screenshot is written to console.png beside the test
// binary.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "gateway_fixture.h"

namespace gwtest {
namespace {

bool HaveBrowser() {
  return std::system("/usr/bin/python3 -c 'import selenium' 2>/dev/null") == 0 &&
         std::system("command -v chromium >/dev/null || command -v chromium-browser >/dev/null") == 0;
}

int RunBrowser(const std::vector<std::string>& args) {
  std::string cmd = "timeout 90 /usr/bin/python3 " CONSOLE_BROWSER_PY;
  for (const std::string& a : args) cmd += " '" + a + "'";  // no quote in these
  return std::system(cmd.c_str());
}

TEST(ConsoleBrowser, ThreeReadersLiveThenOneBacksOff) {
  if (!HaveBrowser()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  Broker broker;
  std::vector<std::unique_ptr<SimReader>> sims;
  for (int i = 0; i < 3; ++i) sims.push_back(std::make_unique<SimReader>(5000));
  // A tag whose UII is markup (26 bytes: an even number, as UIIs are words).
  const std::string markup = "<script>window.injected=1</script>";
  sims[1]->sim->WithModel([&](uhfsim::ReaderModel& m) {
    std::vector<uint8_t> uii(markup.begin(), markup.end());
    m.isoField.tags.push_back(uhfsim::MakeIsoTag(uii, {}, 0));
  });
  const std::vector<std::string> names = {"dock-1", "<b>dock-2", "shelf-7"};
  TempDir dir;
  const uint16_t port = FreePort();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto gw = StartGateway(dir,
                         GatewayConfig("gw1", broker.port(),
                                       {{names[0], sims[0]->port},
                                        {names[1], sims[1]->port},
                                        {names[2], sims[2]->port}}),
                         {"--http", "127.0.0.1:" + std::to_string(port)});
  ASSERT_EQ(markup.size() % 2, 0u);
  std::remove(CONSOLE_SCREENSHOT);
  ASSERT_EQ(RunBrowser({url, "live", CONSOLE_SCREENSHOT, names[0], names[1], names[2]}), 0) << gw->Log();
  EXPECT_EQ(access(CONSOLE_SCREENSHOT, R_OK), 0) << CONSOLE_SCREENSHOT;

  // The fixture's gateway backs off for at most 800 ms; tags fade after
  // absent_after_ms (3 s by default) and the next tick.
  sims[2].reset();
  EXPECT_EQ(RunBrowser({url, "backoff", names[2], "5", "6"}), 0) << gw->Log();
}

// The broker stopped: a banner within 2 s, gone when it is back; the
// gateway killed: the page greys within 5 s.
TEST(ConsoleBrowser, BrokerDownShowsABannerAndADeadGatewayGreysThePage) {
  if (!HaveBrowser()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  Broker broker;
  std::vector<std::unique_ptr<SimReader>> sims;
  for (int i = 0; i < 2; ++i) sims.push_back(std::make_unique<SimReader>(5000));
  TempDir dir;
  const uint16_t port = FreePort();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto gw = StartGateway(dir, GatewayConfig("gw1", broker.port(), {{"dock-1", sims[0]->port}, {"dock-2", sims[1]->port}}),
                         {"--http", "127.0.0.1:" + std::to_string(port)});
  const std::string down = dir.File("down"), up = dir.File("up"), killed = dir.File("killed");
  Process page({"timeout", "120", "/usr/bin/python3", CONSOLE_BROWSER_PY, url, "outage",
                CONSOLE_OUTAGE_SCREENSHOT, down, up, killed},
               dir.File("browser.log"));
  ASSERT_TRUE(WaitFor([&] { return page.Log().find("live") != std::string::npos || !page.Running(); }, 60s))
      << page.Log();
  ASSERT_TRUE(page.Running()) << page.Log() << gw->Log();
  broker.Stop();
  dir.Write("down", "");
  ASSERT_TRUE(WaitFor([&] { return page.Log().find("banner after") != std::string::npos || !page.Running(); }, 30s))
      << page.Log();
  broker.Start();
  dir.Write("up", "");
  std::this_thread::sleep_for(3s);
  gw->Signal(SIGKILL);
  gw->Wait(5s);
  dir.Write("killed", "");
  EXPECT_EQ(page.Wait(60s), 0) << page.Log() << gw->Log();
  std::printf("%s", page.Log().c_str());
}

}  // namespace
}  // namespace gwtest
