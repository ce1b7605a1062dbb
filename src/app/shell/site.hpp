// The product's web page, opened in the user's browser from the home screen:
// the build's site address followed by "/uk/", checked before it goes to
// xdg-open; and the product's name and version the home screen shows, also
// values of the build. Main thread.
#pragma once

#include <string>
#include <string_view>

namespace velmora::app {

// The product's name and the program's version.
std::string_view product_name();
std::string_view product_version();

// The page the home screen offers: the build's site address and "/uk/".
std::string site_page();

// Whether an address may be handed to the browser: it begins with "https://",
// something follows, the ninth character is not "/", and nothing from the ninth
// character on is white space or a control character (nor text that is not UTF-8).
bool may_open_site(std::string_view address);

// Hands the address to the desktop's opener (the installer's launcher, the
// same as for a downloaded update), without waiting for it; an address that
// fails the check, and a failure to start, do nothing.
void open_site(std::string_view address);

}  // namespace velmora::app
