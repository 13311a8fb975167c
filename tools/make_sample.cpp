// Makes a sample panorama set for trying the editor: a landscape with sky,
// hills, houses and a tower, as three BMP files.
//   make_sample <folder>/<name>.bmp
// writes <name>.bmp (Result), <name>_foreground.bmp (Source) and
// <name>_background.bmp (Background).  The Source is the clean scene with a
// tree in front; the Background is the scene without the tree, a little
// brighter; the Result is the Source with a smeared band, a black scratch
// and a stray blot, so that every tool has something to repair.
#include <cmath>
#include <cstdio>
#include <string>

#include "Graphics.h"
#include "SysUtils.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 1000;

struct Rgb {
    int r, g, b;
};

void Put(TBitmap& bmp, int x, int y, Rgb c)
{
    if (x < 0 || y < 0 || x >= bmp.Width() || y >= bmp.Height()) return;
    unsigned char* p = bmp.ScanLine(y) + 3 * x;
    auto clamp = [](int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); };
    p[0] = clamp(c.b);
    p[1] = clamp(c.g);
    p[2] = clamp(c.r);
}

// A small deterministic texture so that flat areas are not perfectly flat.
int Grain(int x, int y)
{
    unsigned h = static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return static_cast<int>((h >> 24) & 7) - 3;
}

double HillFar(int x) { return 560 + 60 * std::sin(x * 0.0021) + 35 * std::sin(x * 0.0057 + 1.3); }
double HillNear(int x) { return 700 + 45 * std::sin(x * 0.0034 + 0.4) + 20 * std::sin(x * 0.011); }

void Scene(TBitmap& bmp, int brighten)
{
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            Rgb c;
            const int g = Grain(x, y);
            if (y < HillFar(x)) {  // sky: deep blue to pale near the horizon
                const double t = static_cast<double>(y) / 600.0;
                c = {static_cast<int>(60 + 150 * t), static_cast<int>(110 + 110 * t), static_cast<int>(200 + 40 * t)};
                // the sun
                const double dx = x - 3100, dy = y - 170;
                if (dx * dx + dy * dy < 60 * 60) c = {255, 240, 190};
            } else if (y < HillNear(x)) {  // far hills, bluish green
                c = {70 + g, 120 + g, 100 + g};
            } else {  // near fields, green getting darker downwards
                const int d = (y - 700) / 8;
                c = {90 - d / 2 + 2 * g, 150 - d + 2 * g, 60 + g};
            }
            c.r += brighten;
            c.g += brighten;
            c.b += brighten;
            Put(bmp, x, y, c);
        }
    }
    // Houses on the near hills: walls and roofs.
    for (int i = 0; i < 9; ++i) {
        const int left = 300 + i * 410, w = 90 + (i % 3) * 30, h = 70 + (i % 4) * 15;
        const int base = static_cast<int>(HillNear(left + w / 2)) + 10;
        for (int y = base - h; y < base; ++y)
            for (int x = left; x < left + w; ++x)
                Put(bmp, x, y, Rgb{200 + brighten, 180 + brighten, 150 + brighten});
        for (int k = 0; k < w / 2 + 10; ++k)
            for (int x = left - 10 + k; x < left + w + 10 - k; ++x)
                Put(bmp, x, base - h - k, Rgb{150 + brighten, 50 + brighten, 40 + brighten});
        for (int y = base - h + 15; y < base - h + 35; ++y)  // a window
            for (int x = left + w / 3; x < left + w / 3 + 18; ++x) Put(bmp, x, y, Rgb{60, 80, 110});
    }
    // A tower on the far hills.
    const int towerX = 1800;
    const int towerBase = static_cast<int>(HillFar(towerX)) + 20;
    for (int y = towerBase - 320; y < towerBase; ++y)
        for (int x = towerX - 22; x < towerX + 22; ++x)
            Put(bmp, x, y, Rgb{170 + brighten, 170 + brighten, 175 + brighten});
    for (int y = towerBase - 360; y < towerBase - 320; ++y)
        for (int x = towerX - 30 + (towerBase - 320 - y) * 3 / 4; x < towerX + 30 - (towerBase - 320 - y) * 3 / 4; ++x)
            Put(bmp, x, y, Rgb{90 + brighten, 90 + brighten, 110 + brighten});
}

void Tree(TBitmap& bmp)
{
    const int cx = 2600, ground = 930;
    for (int y = ground - 180; y < ground; ++y)
        for (int x = cx - 14; x < cx + 14; ++x) Put(bmp, x, y, Rgb{90, 60, 30});
    for (int y = ground - 420; y < ground - 150; ++y)
        for (int x = cx - 130; x < cx + 130; ++x) {
            const double dx = (x - cx) / 130.0, dy = (y - (ground - 290)) / 135.0;
            if (dx * dx + dy * dy < 1.0) Put(bmp, x, y, Rgb{30 + Grain(x, y) * 3, 100 + Grain(y, x) * 4, 35});
        }
}

void Damage(TBitmap& bmp)
{
    // A smeared band: every row repeats one column's colour.
    for (int y = 0; y < kHeight; ++y) {
        const unsigned char* from = bmp.ScanLine(y) + 3 * 1200;
        for (int x = 1200; x < 1290; ++x) {
            unsigned char* p = bmp.ScanLine(y) + 3 * x;
            p[0] = from[0];
            p[1] = from[1];
            p[2] = from[2];
        }
    }
    // A black scratch across several rows.
    for (int y = 640; y < 652; ++y)
        for (int x = 400; x < 2300; ++x) Put(bmp, x, y, Rgb{10, 10, 10});
    // A magenta blot in the sky.
    for (int y = 150; y < 330; ++y)
        for (int x = 700; x < 900; ++x) {
            const double dx = (x - 800) / 100.0, dy = (y - 240) / 90.0;
            if (dx * dx + dy * dy < 1.0) Put(bmp, x, y, Rgb{220, 40, 200});
        }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample <folder>/<name>.bmp\n");
        return 2;
    }
    const std::string result = argv[1];
    const std::string::size_type dot = result.rfind('.');
    const std::string base = dot == std::string::npos ? result : result.substr(0, dot);
    try {
        TBitmap source, background, damaged;
        source.SetSize(kWidth, kHeight);
        background.SetSize(kWidth, kHeight);
        Scene(source, 0);
        Tree(source);
        Scene(background, 18);
        damaged.Assign(&source);
        Damage(damaged);
        background.SaveToFile(base + "_background.bmp");
        source.SaveToFile(base + "_foreground.bmp");
        damaged.SaveToFile(result);  // last, so that its presence means a whole set
    } catch (const Exception& e) {
        std::fprintf(stderr, "make_sample: %s\n", e.what());
        return 1;
    }
    return 0;
}
