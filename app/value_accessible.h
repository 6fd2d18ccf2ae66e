#pragma once

class QLabel;

namespace tessaly::app {

class Gauge;

// What assistive technology reads of the values the window shows. The gauges are progress bars
// that expose their value. A label whose text is a value (a counter, a status panel) keeps its
// accessible name, what it is, and gives its current text as its description and value, where
// screen readers read it. Each call installs the factory on first use and drops an interface
// that Qt made for the control before.
void ShowsValue(QLabel& label);
void ShowsProgress(Gauge& gauge);

}  // namespace tessaly::app
