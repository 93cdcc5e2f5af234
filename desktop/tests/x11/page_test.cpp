// The page served over our scheme under the content security policy, and the
// navigation rules of the window.
#include "shell_fixture.hpp"

#include <gmock/gmock.h>

namespace desktop::testing {
namespace {

using ::testing::HasSubstr;

class PageTest : public ShellTest {};

TEST_F(PageTest, WindowLoadsThePageThroughOurScheme) {
    start();
    // page() answers JSON text, so a string result carries its own quotes.
    EXPECT_EQ(page("return location.href;"), "\"voxlane://app/index.html\"");
    EXPECT_EQ(page("return document.title;"), "\"voxlane\"");
    // crypto.subtle, which the hash test below needs, exists only in a secure context.
    EXPECT_EQ(page("return window.isSecureContext;"), "true");
    // Object.keys lists these in creation order, so the order of the four names is checked too.
    EXPECT_EQ(page("return Object.keys(window.__VOXLANE__).join();"), "\"invoke,listen,unlisten,channel\"");
    // The stylesheet applies (the test page pads its body).
    EXPECT_EQ(page("return getComputedStyle(document.body).paddingTop;"), "\"32px\"");
}

// The document itself names the language and theme in force, so the page's
// first frame is drawn in them; a reload (a crashed page) takes the newest.
TEST_F(PageTest, DocumentIsServedInTheLanguageAndThemeInForce) {
    // The window object exists before start() and takes both settings then, so the very first load
    // must already carry them.
    Window& window = *app->window("main");
    ASSERT_TRUE(window.set_language("de"));
    ASSERT_TRUE(window.set_theme(Theme::Dark));
    start();
    const std::string root = "const r = document.documentElement; return [r.lang, r.dataset.theme, r.dataset.mode];";
    EXPECT_EQ(page(root), R"(["de","dark","dark"])");
    ASSERT_TRUE(window.set_language("en"));
    ASSERT_TRUE(window.set_theme(Theme::Light));
    // start() has already raised loads above zero, so the reload is recognised by the count
    // passing its earlier value, for example from 1 to 2.
    const int before = loads;
    page("location.reload(); return true;");
    ASSERT_TRUE(spin_until([&] { return loads > before; }));
    EXPECT_EQ(page(root), R"(["en","light","light"])");
    // Reads the served HTML rather than the live document, which shows that the attributes are in
    // the markup and not added by a script.
    EXPECT_EQ(page("return (await (await fetch('/index.html')).text()).includes('<html lang=\"en\" data-theme=\"light\"');"), "true");
}

// Both image promises resolve on success and on error, so the script reaches its end either way.
// An inline script that was allowed would run at once on append and set the flag. Violation events
// arrive later, hence the short wait, and an engine may report a narrower directive such as
// script-src-elem, hence the prefix match.
TEST_F(PageTest, PolicyBlocksInlineScriptsAndHttpsImagesButNotDataImages) {
    start();
    const std::string result = page(R"js(
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
        const script = document.createElement('script');
        script.textContent = 'window.__inlineRan = true;';
        document.body.append(script);
        const load = (src) => new Promise((resolve) => {
            const img = new Image();
            img.onload = () => resolve('loaded');
            img.onerror = () => resolve('failed');
            img.src = src;
        });
        const remote = await load('https://example.com/pixel.png');
        const inline = await load('data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==');
        await new Promise((resolve) => setTimeout(resolve, 100));
        return ['inline script ran ' + (window.__inlineRan === true), 'https image ' + remote,
                'data image ' + inline,
                'script-src violation ' + violations.some((d) => d.startsWith('script-src')),
                'img-src violation ' + violations.some((d) => d.startsWith('img-src'))];
    )js");
    EXPECT_EQ(result, R"(["inline script ran false","https image failed","data image loaded",)"
                      R"("script-src violation true","img-src violation true"])");
}

TEST_F(PageTest, ServedScriptMatchesItsHashSourceAndCarriesThePolicy) {
    start();
    const std::string result = page(R"js(
        const response = await fetch('/assets/index-test.js');
        const bytes = await response.arrayBuffer();
        const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
        return { hash: "'sha256-" + btoa(String.fromCharCode(...digest)) + "'",
                 policy: response.headers.get('content-security-policy') };
    )js");
    // Kept in the quoted form of a policy source, 'sha256-...', which is why the page's script
    // builds the same quotes around its digest.
    const std::string hash(desktop_test_page().script_hashes[0]);
    EXPECT_THAT(result, HasSubstr("\"hash\":\"" + hash + "\""));
    // test_config() gives no script-src of its own, so this directive with the hash has been added
    // to the configured policy.
    EXPECT_THAT(result, HasSubstr("script-src 'self' " + hash));
    EXPECT_THAT(result, HasSubstr("style-src 'self' 'unsafe-inline'"));
    EXPECT_EQ(page("return (await fetch('/missing.js')).status;"), "404");
}

TEST_F(PageTest, PageCannotLeaveOurOriginNorOpenWindows) {
    start();
    page("location.href = 'https://example.com/'; return 0;");
    // A refused navigation gives the test nothing to wait for, so it allows half a second and then
    // looks where the page is.
    spin_for(std::chrono::milliseconds(500));
    EXPECT_EQ(page("return location.href;"), "\"voxlane://app/index.html\"");
    EXPECT_EQ(page("return window.open('voxlane://app/index.html') === null;"), "true");
    page(R"js(
        const link = document.createElement('a');
        link.href = 'file:///etc/hostname';
        document.body.append(link);
        link.click();
        return 0;
    )js");
    spin_for(std::chrono::milliseconds(500));
    EXPECT_EQ(page("return location.href;"), "\"voxlane://app/index.html\"");
    // Still the single load from start(), so neither attempt reloaded the page in between.
    EXPECT_EQ(loads, 1);
}

}  // namespace
}  // namespace desktop::testing
