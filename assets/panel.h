// The panel photograph: a progressive JPEG of the amplifier's front panel,
// 1800 x 227 pixels, three colour components, compiled into the plug-in.
#pragma once

extern const unsigned char YPANEL_JPG[];
extern const unsigned long YPANEL_JPG_SIZE;
