#pragma once

// While one lives, an X protocol error that would otherwise end the process
// through Xlib's default handler, with Xlib's own lines, ends it with one
// fatal line instead: `step`, then what the server refused ("CreateRenderer:
// the X server refused request 150.3: BadValue (integer parameter out of
// range for operation)"). SDL's own handlers for the errors it expects still
// take those while SDL has them set. Does nothing where Xlib is not loaded.
class XErrorsAreFatal {
public:
    explicit XErrorsAreFatal(const char* step);
    ~XErrorsAreFatal();
    XErrorsAreFatal(const XErrorsAreFatal&) = delete;
    XErrorsAreFatal& operator=(const XErrorsAreFatal&) = delete;
    XErrorsAreFatal(XErrorsAreFatal&&) = delete;
    XErrorsAreFatal& operator=(XErrorsAreFatal&&) = delete;

private:
    bool set_ = false;
};
