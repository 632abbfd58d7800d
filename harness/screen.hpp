#pragma once

#include "image.hpp"

#include <chrono>
#include <optional>
#include <string>

// The program's window as a screen shows it.
struct ShownWindow {
    std::string videoPath; // how it reached the screen: "x11" or "wayland"
    Image image;           // its client area
};

// Somewhere the program can show its window: a private Xvfb, or a desktop
// that a driver started. The tests and the benchmark run the program and
// read its picture the same way on either.
class ProgramScreen {
public:
    ProgramScreen() = default;
    virtual ~ProgramScreen() = default;
    ProgramScreen(const ProgramScreen&) = delete;
    ProgramScreen& operator=(const ProgramScreen&) = delete;
    ProgramScreen(ProgramScreen&&) = delete;
    ProgramScreen& operator=(ProgramScreen&&) = delete;

    // The shown window titled "SDL Test", or nothing while there is none.
    virtual std::optional<ShownWindow> captureProgramWindow() = 0;
    // How often a poll may ask for a capture: what one costs here.
    virtual std::chrono::milliseconds pollInterval() const = 0;
};
