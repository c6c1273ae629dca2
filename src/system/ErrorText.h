#pragma once

#include <string>

namespace System {

// "result=<number>, <system message>": the tail of every runtime error of the System layer,
// whose texts read "<Class>::<method>, <call> failed, " followed by this.
std::string errorText(int errorNumber);

// errorText of the calling thread's errno.
std::string lastErrorText();

}
