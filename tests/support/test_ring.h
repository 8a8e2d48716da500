// A window surface and picture ring for tests that drive the decoding and
// the ring in the test process, without a display.
#pragma once

// Makes scr and every ring slot w x h BGR pictures (remade when a former
// call made them of another size) and empties the ring, so that a pixel of
// a slot is the pixel of the picture at the same place.
void make_test_ring(int w, int h);
