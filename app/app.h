// The application shell: entry, window procedure, frame loop, device bring-up.
#pragma once

#include <windows.h>

LRESULT WINAPI WndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
void RenderFrame();
BOOL InitD3D(HWND hWnd);
