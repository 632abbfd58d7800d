// A preloaded library (LD_PRELOAD) that measures a running SDL program from
// the outside, leaving its code untouched. It wraps SDL_RenderPresent to
// timestamp every frame and, after a set number of frames, pushes SDL_QUIT so
// that the program ends through its own quit path. It wraps malloc, calloc and
// realloc to count heap allocations between two frame numbers, and reads the
// process CPU clock at the same two frames.
//
// Settings, from the environment:
//   SDLTEST_PROBE_FRAMES       frames before the quit event (required)
//   SDLTEST_PROBE_OUT          file for the results, as "key value" lines
//   SDLTEST_PROBE_START_NS     CLOCK_MONOTONIC at exec, to time the first frame
//   SDLTEST_PROBE_COUNT_FROM   frame that starts counting allocations and CPU time (default 100)
//   SDLTEST_PROBE_COUNT_TO     frame that stops it (default 200)
// Where SDL_RENDER_DRIVER names a render driver, it also writes whether the
// renderer is that one: SDL quietly takes another when it cannot make it.

#include "probe_results.hpp"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>

// glibc's own allocator entry points, which the wrappers below forward to.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" void* __libc_malloc(std::size_t size);
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" void* __libc_realloc(void* pointer, std::size_t size);

namespace {

constexpr std::size_t maxFrames = 1 << 16;
// Intervals before this frame belong to start-up and are left out of pacing.
constexpr long firstSteadyFrame = 10;

std::array<long long, maxFrames> presentTimes{};
long long firstPresentCall = 0;
long framesPresented = 0;
std::atomic<bool> countingAllocations{false};
std::atomic<long> allocations{0};
long long cpuAtCountStart = 0;
long long cpuAtCountEnd = 0;
// -1 until the first frame: unknown, or no driver asked for.
int renderDriverAsAsked = -1;

// CPU time of all the process's threads.
long long processCpuNs()
{
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return used.tv_sec * 1'000'000'000LL + used.tv_nsec;
}

long setting(const char* name, long fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr ? std::strtol(text, nullptr, 10) : fallback;
}

void countAllocation()
{
    if (countingAllocations.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

// Writes what was measured; allocations and CPU time were counted from frame
// `countFrom` up to frame `countTo`.
void writeResults(long countFrom, long countTo)
{
    const char* path = std::getenv("SDLTEST_PROBE_OUT");
    if (path == nullptr) {
        return;
    }
    std::FILE* out = std::fopen(path, "w");
    if (out == nullptr) {
        return;
    }
    const long frames = std::min<long>(framesPresented, maxFrames);
    std::fprintf(out, "frames %ld\n", frames);
    if (renderDriverAsAsked >= 0) {
        std::fprintf(out, "render_driver_as_asked %d\n", renderDriverAsAsked);
    }
    if (const char* start = std::getenv("SDLTEST_PROBE_START_NS")) {
        const long long startNs = std::strtoll(start, nullptr, 10);
        std::fprintf(out, "first_call_ns %lld\n", firstPresentCall - startNs);
        std::fprintf(out, "first_frame_ns %lld\n", presentTimes[0] - startNs);
    }
    if (frames > firstSteadyFrame + 1) {
        static std::array<long long, maxFrames> intervals{};
        const long count = frames - 1 - firstSteadyFrame;
        for (long i = 0; i < count; ++i) {
            intervals[i] = presentTimes[firstSteadyFrame + i + 1] - presentTimes[firstSteadyFrame + i];
        }
        const long long span = presentTimes[frames - 1] - presentTimes[firstSteadyFrame];
        std::sort(intervals.begin(), intervals.begin() + count);
        std::fprintf(out, "fps %.3f\n", static_cast<double>(count) * 1e9 / static_cast<double>(span));
        std::fprintf(out, "p1_interval_ns %lld\n", intervals[static_cast<std::size_t>(count / 100)]);
        std::fprintf(out, "median_interval_ns %lld\n", intervals[static_cast<std::size_t>(count / 2)]);
        std::fprintf(out, "p99_interval_ns %lld\n", intervals[static_cast<std::size_t>(count * 99 / 100)]);
    }
    if (frames >= countTo) {
        std::fprintf(out, "allocations_per_frame %.3f\n",
                     static_cast<double>(allocations.load()) / static_cast<double>(countTo - countFrom));
        std::fprintf(out, "cpu_per_frame_ns %.0f\n",
                     static_cast<double>(cpuAtCountEnd - cpuAtCountStart) /
                         static_cast<double>(countTo - countFrom));
    }
    std::fclose(out);
}

} // namespace

extern "C" {

void* malloc(std::size_t size)
{
    countAllocation();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    countAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size)
{
    countAllocation();
    return __libc_realloc(pointer, size);
}

void SDL_RenderPresent(SDL_Renderer* renderer)
{
    using Present = void (*)(SDL_Renderer*);
    static const auto realPresent = reinterpret_cast<Present>(dlsym(RTLD_NEXT, "SDL_RenderPresent"));
    static const long quitAfter = setting("SDLTEST_PROBE_FRAMES", 0);
    static const long countFrom = setting("SDLTEST_PROBE_COUNT_FROM", 100);
    static const long countTo = setting("SDLTEST_PROBE_COUNT_TO", 200);

    if (framesPresented == 0) {
        firstPresentCall = monotonicNs();
        const char* asked = std::getenv("SDL_RENDER_DRIVER");
        SDL_RendererInfo info{};
        if (asked != nullptr && *asked != '\0' && SDL_GetRendererInfo(renderer, &info) == 0) {
            renderDriverAsAsked = SDL_strcasecmp(asked, info.name) == 0 ? 1 : 0;
        }
    }
    realPresent(renderer);

    if (framesPresented < static_cast<long>(maxFrames)) {
        presentTimes[static_cast<std::size_t>(framesPresented)] = monotonicNs();
    }
    ++framesPresented;
    // Allocations and CPU time from frame `countFrom` up to frame `countTo`.
    if (framesPresented == countFrom) {
        cpuAtCountStart = processCpuNs();
        countingAllocations = true;
    } else if (framesPresented == countTo) {
        countingAllocations = false;
        cpuAtCountEnd = processCpuNs();
    }
    if (framesPresented == quitAfter) {
        writeResults(countFrom, countTo);
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    }
}

} // extern "C"
