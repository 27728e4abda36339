#include "client/web/page/web_assets.h"

#include "client/web/page/web_asset_table.h"

namespace zum::client::web {

const WebAsset* FindWebAsset(std::string_view url_path) {
    for (const WebAsset& asset : EmbeddedWebAssets())
        if (asset.url_path == url_path) return &asset;
    return nullptr;
}

}  // namespace zum::client::web
