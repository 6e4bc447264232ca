// The sample screen on the web front, for the browser test: prints its address, serves until
// SIGINT or SIGTERM.
#include "SampleScreen.h"
#include "platform/MainLoop.h"
#include "platform/web/WebFront.h"
#include "support/ProgramHelp.h"
#include "support/ServeWeb.h"



int main(int argc, char** argv) {
  testing_support::answerHelp(
      argc, argv,
      "Usage: platform_web_sample\n"
      "The sample screen on the web front, for the browser test: prints its address and serves until\n"
      "SIGINT or SIGTERM.\n");
  platform::MainLoop loop;
  platform::ui::Host host(platform::ui::make<sample::SampleScreen>());
  platform::web::WebFront front({});
  front.addWindow("/", host);
  return testing_support::serveUntilSignalled(loop, front);
}
