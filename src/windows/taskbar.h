#pragma once

class QWidget;

// Asks the window manager to leave a top-level window out of the taskbar.
// Call before the window is first shown. Does nothing where the windowing
// system has no such request (offscreen, Wayland).
void keep_out_of_taskbar(QWidget* window);
