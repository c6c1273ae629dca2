#pragma once

#include <string>

namespace Quorvane {

// "0.4.5.1308 (<build identifier>)", the version text of the node's messages.
std::string daemonVersionText();

// "Vastrelon v" followed by the version text.
std::string daemonVersionLine();

}
