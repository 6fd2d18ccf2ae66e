/*
 * Works out a position in doubles and settles each coordinate on an integer, so that odd size
 * differences, which end in .5, round predictably.
 */
#include "app/centring.h"

#include <cmath>

namespace tessaly::app {

int RoundHalfEven(double value) {
    const double below = std::floor(value);
    const double fraction = value - below;
    if (fraction < 0.5) {
        return static_cast<int>(below);
    }
    if (fraction > 0.5) {
        return static_cast<int>(below) + 1;
    }
    // Exactly half: -2.5 has the floor -3, which is odd, so the result is -2.
    return std::fmod(below, 2.0) == 0.0 ? static_cast<int>(below) : static_cast<int>(below) + 1;
}

PanelPlace CentredPanelPlace(int outerWidth, int outerHeight, int panelWidth, int panelHeight) {
    return PanelPlace{RoundHalfEven(outerWidth / 2.0 - panelWidth / 2.0),
                      RoundHalfEven(outerHeight / 2.0 - panelHeight / 2.0)};
}

}  // namespace tessaly::app
