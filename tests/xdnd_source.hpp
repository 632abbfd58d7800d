#pragma once

// GoogleTest before Xlib, whose macros (None, Bool, Status) clash with it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <string>

// Drags `data` of MIME type `type` ("text/uri-list", "text/plain") from a
// window of this client onto the middle of `target` and drops it there, as a
// file manager or editor would, through the XDND protocol. Succeeds once the
// target has taken the data and reported the drop finished and accepted.
testing::AssertionResult dropOnWindow(Display* display, Window target, const std::string& type,
                                      const std::string& data);
