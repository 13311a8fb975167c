// Shared pieces of the history tests: small pictures compared by their
// meaningful bytes, and a fixture that builds the real history objects over
// a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Graphics.h"
#include "SaveBitmaps.h"
#include "UndoRedo.h"

// A picture's size and its rows without padding.
struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> px;
    bool operator==(const Picture&) const = default;
};

Picture Grab(const TBitmap& bmp);
void Put(TBitmap& bmp, const Picture& pic);
// A picture whose every byte depends on the seed and its position.
Picture Pattern(int w, int h, unsigned seed);
// The picture a BMP file holds.
Picture ReadPicture(const std::string& file);

// A fresh temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Sets the layers to patterns (Source and Background too when `all`)
    // and records them under `command`.
    void SetLayers(int w, int h, unsigned seed, bool all = true);
    void Record(const char* command, int w, int h, unsigned seed);
    // The snapshot file of a step, in the store's folder.
    std::string File(int step, int layer) const;
    bool Exists(int step, int layer) const { return std::filesystem::exists(File(step, layer)); }
    std::vector<std::string> Lines(const TStringList* list) const;
    // Names of the "*.tmp" entries in the store's folder, sorted.
    std::vector<std::string> TmpFiles() const;
    int UndoStep() { return Undo->Undo(&r_, &s_, &b_); }
    int RedoStep() { return Undo->Redo(&r_, &s_, &b_); }
    std::vector<Picture> Layers() const { return {Grab(r_), Grab(s_), Grab(b_)}; }

    TempFolder temp_;
    std::string folder_;  // the snapshot folder handed to CreateHistory
    TBitmap r_, s_, b_;   // Result, Source, Background
    int beeps_ = 0;

private:
    std::function<void(unsigned)> oldBeep_;
};
