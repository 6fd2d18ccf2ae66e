// "<<<": ticked images copied back from the device and joined.
#include "Unit1.h"

// arrives with the library and transfer work
void TForm1::Button8Click() {}
