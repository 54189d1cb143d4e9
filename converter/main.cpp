// converter: renders the 320x200 bitmap "m16m" as 80x50 coloured characters,
// shows them and stores them as the frame file "bmp1.asc".
#include "driver.h"

int main() { return RunConverter(); }
