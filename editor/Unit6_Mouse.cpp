#include "Unit6.h"

void TForm6::Image1MouseDown(TObject*, TMouseButton, TShiftState, int, int) {}

void TForm6::Image1MouseMove(TObject*, TShiftState, int X, int Y)
{
    MOUSE_X = X;
    MOUSE_Y = Y;
    N15Click(this);
}

void TForm6::Image1MouseUp(TObject*, TMouseButton, TShiftState, int, int) {}

void TForm6::Image1MouseLeave(TObject*) {}
