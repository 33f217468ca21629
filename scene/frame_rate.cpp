// The overlay: the Escape hint and the frames counted in the last window of
// a second or more, drawn with a font made and released on every call.
#include "scene.h"

INT FrameCount = 0;
INT FramesPerSecond = 0;
DWORD NextFrameRateTick = 0;

void DrawFrameRate() {
  DWORD now = GetTickCount();
  if (NextFrameRateTick < now) {
    NextFrameRateTick = now + 1000;
    FramesPerSecond = FrameCount;
    FrameCount = 0;
  }
  FrameCount++;

  LOGFONTA lf;
  lf.lfHeight = 16;
  lf.lfWidth = 0;
  lf.lfEscapement = 0;
  lf.lfOrientation = 0;
  lf.lfWeight = FW_BOLD;
  lf.lfItalic = 0;
  lf.lfUnderline = 0;
  lf.lfStrikeOut = 0;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
  lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  lf.lfQuality = ANTIALIASED_QUALITY;
  lf.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
  memset(lf.lfFaceName, 0, sizeof(lf.lfFaceName));
  strcpy(lf.lfFaceName, "Arial");

  LPD3DXFONT pFont = NULL;
  D3DXCreateFontIndirect(g_pDevice, &lf, &pFont);

  char text[200];
  wsprintfA(text, " Press Escape to Exit\n Frames Per Second: %d", FramesPerSecond);

  RECT rect;
  rect.left = 0;
  rect.top = 0;
  rect.right = 200;
  rect.bottom = 200;

  // With no font to be had, the frame goes without its text.
  if (pFont != NULL) {
    pFont->DrawTextA(text, -1, &rect, 0, 0xFFBBBBFF);
    pFont->Release();
  }
}
