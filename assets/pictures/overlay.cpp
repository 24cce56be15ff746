#include "assets/pictures/overlay.h"

OverlayPicture build_overlay_picture() {
  OverlayPicture p{std::vector<uint8_t>(OverlayWidth * OverlayHeight, 0), {0, 33, 60, 88, 124, 148, 178, 203, 230, 264, 302, 335}};
  return p;
}
