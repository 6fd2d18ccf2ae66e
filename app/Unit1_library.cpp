// The library tree on the device side: listing, view order, deletion and the physical reorder.
#include "Unit1.h"

// arrives with the library and transfer work
void TForm1::ComboBox1Change() {}

// arrives with the library and transfer work
void TForm1::ComboBox2Change() {}

// arrives with the library and transfer work
void TForm1::Button11Click() {}

// arrives with the library and transfer work
void TForm1::TreeView1MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {}

// arrives with the library and transfer work
void TForm1::Image3Click() {}

// arrives with the library and transfer work
void TForm1::TreeView1DragOver(QDragMoveEvent*) {}

// arrives with the library and transfer work
void TForm1::TreeView1DragDrop(QDropEvent*) {}
