// The web console's page (HTML, script, style sheets and the chart library), compiled into
// the program at build time so that the running console needs nothing from outside.
#pragma once

#include <string_view>

namespace zum::client::web {

struct WebAsset {
    std::string_view url_path;      // "/", "/assets/app.js", ...
    std::string_view content_type;  // "text/html; charset=utf-8", ...
    std::string_view body;
};

// The file served at `url_path`; null when the page has none there.
const WebAsset* FindWebAsset(std::string_view url_path);

}  // namespace zum::client::web
