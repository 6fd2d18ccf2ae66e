// ">>>": the transfer of the pending list to the device.
#include "Unit1.h"

// arrives with the library and transfer work
void TForm1::Button3Click() {}
