#pragma once

// Where the progress panel goes when it is shown.
namespace tessaly::app {

// Rounds to the nearest integer, halves to the even neighbour (157.5 gives 158, 144.5 gives 144),
// whatever rounding mode the floating-point unit is in.
int RoundHalfEven(double value);

struct PanelPlace {
    int left = 0;
    int top = 0;
};

// The panel's place inside the client area from the window's OUTER size (frame and title bar
// included): half the window less half the panel, so it sits off the client area's centre by
// half the frame.
PanelPlace CentredPanelPlace(int outerWidth, int outerHeight, int panelWidth, int panelHeight);

}  // namespace tessaly::app
