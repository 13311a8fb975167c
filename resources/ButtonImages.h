// The editor's 16 x 16 button images, drawn in code: a mid-grey outline
// around coloured fills, so each reads on dark and on light styles alike.
#pragma once

#include <QPixmap>

// The image called `name`, 16 x 16 with a transparent ground (32-bit ARGB):
//   tool bar     "open", "save", "undo", "redo", "mirror"
//   nine tools   "eraser", "add_column", "del_column", "v_back_fill",
//                "add_row", "del_row", "h_back_fill", "gradient",
//                "acceleration" (also the tool tabs' images)
//   pixel-editing window  "glyph_save", "glyph_cancel"
// Any other name, or no QGuiApplication yet, gives a null pixmap.  Images are
// drawn once and cached; call from the GUI thread.
QPixmap ButtonImage(const char* name);
