/*
 * Draws the test picture into memory with the program's own drawTestPicture, so that a picture
 * seen elsewhere can be compared with it pixel by pixel.
 */
#include "expected_picture.hpp"

#include "run_loop.hpp"

#include <memory>
#include <stdexcept>
#include <string>

std::vector<Rgb> renderExpectedPicture()
{
    // Declared before the renderer and so destroyed after it: the renderer draws into this surface
    // until its own end.
    const std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)> surface(
        SDL_CreateRGBSurfaceWithFormat(0, pictureWidth, pictureHeight, 32, SDL_PIXELFORMAT_RGB888),
        SDL_FreeSurface);
    if (!surface) {
        throw std::runtime_error(std::string("surface: ") + SDL_GetError());
    }
    const std::unique_ptr<SDL_Renderer, decltype(&SDL_DestroyRenderer)> renderer(
        SDL_CreateSoftwareRenderer(surface.get()), SDL_DestroyRenderer);
    if (!renderer) {
        throw std::runtime_error(std::string("renderer: ") + SDL_GetError());
    }

    drawTestPicture(renderer.get());
    // SDL may queue draw calls; presenting carries them out, so the pixels are read only after
    // this.
    SDL_RenderPresent(renderer.get());

    std::vector<Rgb> picture;
    picture.reserve(static_cast<std::size_t>(pictureWidth) * pictureHeight);
    for (int y = 0; y < pictureHeight; ++y) {
        // The pitch counts bytes and may include padding, so the row is found before the cast to
        // 32-bit pixels.
        const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(surface->pixels) +
                                                          static_cast<std::ptrdiff_t>(y) * surface->pitch);
        for (int x = 0; x < pictureWidth; ++x) {
            Uint8 r = 0;
            Uint8 g = 0;
            Uint8 b = 0;
            SDL_GetRGB(row[x], surface->format, &r, &g, &b);
            picture.push_back({r, g, b});
        }
    }
    return picture;
}

std::string differencesFromTestPicture(const std::vector<Rgb>& seen, int width, int height)
{
    // Rendered on the first call and kept; if that throws, the next call tries again.
    static const std::vector<Rgb> expected = renderExpectedPicture();
    return differencesFromPicture(seen, width, height, expected);
}
