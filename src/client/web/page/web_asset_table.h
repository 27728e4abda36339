// The table of the page's files, generated at build time by cmake/EmbedFiles.cmake from the
// files in this folder and the chart library's distribution (web/node_modules/uplot/dist/).
#pragma once

#include <span>

#include "client/web/page/web_assets.h"

namespace zum::client::web {

// Every embedded file, each with its URL path and content type; static storage.
std::span<const WebAsset> EmbeddedWebAssets();

}  // namespace zum::client::web
