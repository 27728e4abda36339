#include "client/web/page/web_assets.h"

#include <array>

namespace zum::client::web {
namespace {

constexpr std::string_view kIndex =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>ZUM7700 web console</title>"
    "</head><body><h1>ZUM7700 web console</h1></body></html>\n";

constexpr std::array kAssets = {
    WebAsset{"/", "text/html; charset=utf-8", kIndex},
};

}  // namespace

const WebAsset* FindWebAsset(std::string_view url_path) {
    for (const WebAsset& asset : kAssets)
        if (asset.url_path == url_path) return &asset;
    return nullptr;
}

}  // namespace zum::client::web
