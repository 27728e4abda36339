// The web console's page as compiled into the program: every file the page refers to is
// served with its content type, and each is byte for byte the file it was embedded from.
#include "client/web/page/web_assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace zum::client::web {
namespace {

const std::filesystem::path kSourceDir = ZUM_SOURCE_DIR;

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The URL paths that `html` loads from the console (src= and href= starting with '/').
std::set<std::string> ReferencedPaths(std::string_view html) {
    std::set<std::string> paths;
    const std::regex attribute(R"re((?:src|href)="(/[^"]*)")re");
    const std::string text(html);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), attribute);
         it != std::sregex_iterator(); ++it)
        paths.insert((*it)[1].str());
    return paths;
}

TEST(WebAssets, EveryFileThePageRefersToIsServedWithItsContentType) {
    const WebAsset* index = FindWebAsset("/");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->content_type, "text/html; charset=utf-8");
    EXPECT_NE(index->body.find("id=\"chart\""), std::string_view::npos);

    std::set<std::string> assets;
    for (const std::string& path : ReferencedPaths(index->body))
        if (path.rfind("/api/", 0) != 0) assets.insert(path);
    EXPECT_EQ(assets, (std::set<std::string>{"/assets/app.js", "/assets/trace_store.js",
                                             "/assets/style.css", "/assets/uPlot.iife.min.js",
                                             "/assets/uPlot.min.css"}));
    for (const std::string& path : assets) {
        SCOPED_TRACE(path);
        const WebAsset* asset = FindWebAsset(path);
        ASSERT_NE(asset, nullptr);
        EXPECT_FALSE(asset->body.empty());
        const bool script = path.ends_with(".js");
        EXPECT_EQ(asset->content_type,
                  script ? "text/javascript; charset=utf-8" : "text/css; charset=utf-8");
    }
}

TEST(WebAssets, EachFileIsEmbeddedByteForByte) {
    const struct {
        const char* url_path;
        std::filesystem::path file;
    } cases[] = {
        {"/", "src/client/web/page/index.html"},
        {"/assets/app.js", "src/client/web/page/app.js"},
        {"/assets/trace_store.js", "src/client/web/page/trace_store.js"},
        {"/assets/style.css", "src/client/web/page/style.css"},
        {"/assets/uPlot.iife.min.js", "web/node_modules/uplot/dist/uPlot.iife.min.js"},
        {"/assets/uPlot.min.css", "web/node_modules/uplot/dist/uPlot.min.css"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url_path);
        const WebAsset* asset = FindWebAsset(c.url_path);
        ASSERT_NE(asset, nullptr);
        EXPECT_EQ(asset->url_path, c.url_path);
        const std::string expected = ReadFile(kSourceDir / c.file);
        ASSERT_FALSE(expected.empty()) << c.file;
        EXPECT_TRUE(asset->body == expected)
            << c.file << ": " << asset->body.size() << " bytes embedded, " << expected.size()
            << " in the file";
    }
}

TEST(WebAssets, PathsThePageDoesNotHaveAreNotFound) {
    for (const char* path : {"", "/index.html", "/assets/", "/assets/app", "/assets/../app.js",
                             "/ASSETS/app.js", "/api/state", "/assets/app.js?x=1"})
        EXPECT_EQ(FindWebAsset(path), nullptr) << path;
}

}  // namespace
}  // namespace zum::client::web
