#pragma once
// The page script of the web front (the style sheets are pageStyle() and windowStyle() in
// HtmlRenderer.h). Their texts are the files in page/, built into the program.
#include <string_view>

namespace platform::web {

// Keeps the page's WebSocket, morphs each new render into the window, sends events by node id,
// runs scripts in web view frames and reports the page's visibility.
std::string_view pageScript();

// Keeps the token of the page's address in the tab's storage and takes it out of the address,
// loads the page scripts from the address in its script element's data-src once the first frame
// is drawn (at once in a hidden page, which draws none), and from then on lets materials blur what
// lies behind them; the page carries it inline.
std::string_view pageScriptStarter();

// Wraps a bundled page served in a web view frame: the document-start script for that frame
// and the hook that reports the frame's load.
std::string_view frameBootstrap();

}  // namespace platform::web
