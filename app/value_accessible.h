#pragma once

class QLabel;

namespace tessaly::app {

// What assistive technology reads of the values the window shows. The gauges are progress bars
// that expose their value. A label whose text is a value (a counter, a status panel) keeps its
// accessible name, what it is, and gives its current text as its description and value, where
// screen readers read it. Installs its factory on first use.
void ShowsValue(QLabel& label);
void MakeGaugesAccessible();

}  // namespace tessaly::app
