/*
 * Plays the source side of an XDND drag and drop over a plain Xlib connection, so that a test can
 * drop data on a window without a real drag. A drop announces one data type, sends a position,
 * waits for the target's consent, drops, and then waits for the target to report the end.
 * Meanwhile the same loop serves the target's requests for the data, which travels as an X
 * selection. The replies are read from the caller's connection, so nothing else may be reading
 * events from it during a drop.
 */
#include "xdnd_source.hpp"

#include <X11/Xatom.h>

#include <chrono>
#include <poll.h>

namespace {

// Both the lowest version accepted from the target and the one announced to it. Version 5 is the
// first whose XdndFinished says whether the drop was accepted.
constexpr long xdndVersion = 5;
// One limit for the whole exchange, not for each reply.
constexpr auto replyTimeout = std::chrono::seconds(10);

// Owns a small window that is never mapped: it holds the selection and receives the target's
// replies. The display is borrowed and must outlive the object. A copy would destroy the same
// window twice, hence the deleted copies.
class XdndSource {
public:
    XdndSource(Display* display, Window target)
        : display_(display), target_(target),
          source_(XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0))
    {
    }
    ~XdndSource() { XDestroyWindow(display_, source_); }
    XdndSource(const XdndSource&) = delete;
    XdndSource& operator=(const XdndSource&) = delete;

    Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

    // Gives 0 if the property is absent or has another type or shape, which the caller then treats
    // as too old.
    long targetVersion() const
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* value = nullptr;
        long version = 0;
        if (XGetWindowProperty(display_, target_, atom("XdndAware"), 0, 1, False, XA_ATOM, &type, &format,
                               &count, &remaining, &value) == Success &&
            value != nullptr) {
            if (count == 1 && format == 32) {
                // Xlib hands out format 32 items as longs, even where a long has 64 bits.
                version = *reinterpret_cast<long*>(value);
            }
            XFree(value);
        }
        return version;
    }

    // Sends one XDND client message to the target; data.l[0] is always the source.
    void send(const char* message, long l1, long l2, long l3, long l4) const
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target_;
        event.xclient.message_type = atom(message);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(source_);
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        XSendEvent(display_, target_, False, NoEventMask, &event);
        XFlush(display_);
    }

    // The next event for this client, or false after the timeout.
    bool nextEvent(XEvent& event, std::chrono::steady_clock::time_point deadline) const
    {
        // XPending comes first because Xlib may already have read events into its queue, and
        // poll() on the socket would not wake for those.
        while (XPending(display_) == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The time left is cut to whole milliseconds, so less than one counts as expired.
            if (left.count() <= 0) {
                return false;
            }
            pollfd ready{ConnectionNumber(display_), POLLIN, 0};
            // The result does not matter: after a wake-up, a timeout or an interruption the loop
            // checks the queue and the clock again.
            poll(&ready, 1, static_cast<int>(left.count()));
        }
        XNextEvent(display_, &event);
        return true;
    }

    // Hands the data over when the target asks for it in our type.
    void answer(const XSelectionRequestEvent& request, Atom type, const std::string& data) const
    {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        // No property means a refusal, which stands unless the requested type is the one on offer.
        reply.xselection.property = 0;
        if (request.target == type) {
            // The data must be in place before the notification below, since the requestor reads
            // the property once notified.
            XChangeProperty(display_, request.requestor, request.property, type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<int>(data.size()));
            reply.xselection.property = request.property;
        }
        XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
        XFlush(display_);
    }

    Window window() const { return source_; }

private:
    Display* display_;
    Window target_;
    Window source_;
};

} // namespace

testing::AssertionResult dropOnWindow(Display* display, Window target, const std::string& type,
                                      const std::string& data)
{
    XdndSource source(display, target);
    if (const long version = source.targetVersion(); version < xdndVersion) {
        return testing::AssertionFailure() << "the window advertises XdndAware version " << version;
    }
    const Atom typeAtom = source.atom(type.c_str());
    const Atom copy = source.atom("XdndActionCopy");
    // Ownership comes before the first message, so the target can ask for the data as soon as it
    // hears of the drag.
    XSetSelectionOwner(display, source.atom("XdndSelection"), source.window(), CurrentTime);

    int x = 0;
    int y = 0;
    Window child = 0;
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, target, &attributes);
    // The position message needs root coordinates, so the centre of the target is translated from
    // its own.
    XTranslateCoordinates(display, target, DefaultRootWindow(display), attributes.width / 2,
                          attributes.height / 2, &x, &y, &child);

    // The version sits in the top byte: 5 << 24 is 0x05000000. The clear lowest bit says that the
    // types fit in the message itself, here one and two empty places.
    source.send("XdndEnter", xdndVersion << 24, static_cast<long>(typeAtom), 0, 0);
    // x fills the upper 16 bits and y the lower: a centre at (420, 290) becomes 420 * 65536 + 290
    // = 27525410. A negative y would overwrite the x half.
    source.send("XdndPosition", 0, (static_cast<long>(x) << 16) | y, CurrentTime, static_cast<long>(copy));

    const auto deadline = std::chrono::steady_clock::now() + replyTimeout;
    bool dropped = false;
    XEvent event{};
    while (source.nextEvent(event, deadline)) {
        // Requests may come before or after the drop, so they are answered at any stage.
        if (event.type == SelectionRequest) {
            source.answer(event.xselectionrequest, typeAtom, data);
            continue;
        }
        // Unrelated events on this connection are taken off the queue and lost.
        if (event.type != ClientMessage || event.xclient.window != source.window()) {
            continue;
        }
        const Atom message = event.xclient.message_type;
        // A target may send several status messages; only the first leads to a drop, and later
        // ones are ignored.
        if (message == source.atom("XdndStatus") && !dropped) {
            if ((event.xclient.data.l[1] & 1) == 0) {
                return testing::AssertionFailure() << "the window refused a drop of " << type;
            }
            source.send("XdndDrop", 0, CurrentTime, 0, 0);
            dropped = true;
        } else if (message == source.atom("XdndFinished")) {
            // Bit 0 reports success. A finish that arrives before the drop was sent counts as a
            // failure too.
            if (!dropped || (event.xclient.data.l[1] & 1) == 0) {
                return testing::AssertionFailure() << "the window did not accept the dropped " << type;
            }
            return testing::AssertionSuccess();
        }
    }
    // The message names the reply that was still awaited, which tells at which stage the target
    // went silent.
    return testing::AssertionFailure() << "no " << (dropped ? "XdndFinished" : "XdndStatus") << " within "
                                       << replyTimeout.count() << " s for " << type;
}
