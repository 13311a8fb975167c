// Small value types the windows and the picture operations share.
#pragma once

struct TPoint {
    int X = 0;
    int Y = 0;
};

// A rectangle whose Right and Bottom are exclusive.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    TRect() = default;
    TRect(int left, int top, int right, int bottom) : Left(left), Top(top), Right(right), Bottom(bottom) {}
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
};

enum TMouseButton { mbLeft, mbRight, mbMiddle };

// Modifier keys and buttons held during a mouse or key event.
enum TShiftFlag : unsigned {
    ssShift = 1u << 0,
    ssAlt = 1u << 1,
    ssCtrl = 1u << 2,
    ssLeft = 1u << 3,
    ssRight = 1u << 4,
    ssMiddle = 1u << 5,
    ssDouble = 1u << 6,
};

class TShiftState {
public:
    TShiftState() = default;
    TShiftState(TShiftFlag f) : bits_(f) {}
    bool Contains(TShiftFlag f) const { return (bits_ & f) != 0; }
    TShiftState& operator<<(TShiftFlag f) { bits_ |= f; return *this; }
    TShiftState& operator>>(TShiftFlag f) { bits_ &= ~static_cast<unsigned>(f); return *this; }
    bool operator==(const TShiftState& o) const { return bits_ == o.bits_; }
    unsigned Bits() const { return bits_; }
private:
    unsigned bits_ = 0;
};

// The sender of an event: any object.
class TObject {
public:
    virtual ~TObject() = default;
};
