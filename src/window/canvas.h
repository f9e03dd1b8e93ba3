// The window's picture kept in an offscreen framebuffer: a frame renders into
// it (all of it, or only a changed region, the rest still holding the last
// frame) and it is copied to the window's back buffer before the swap. Mesa's
// software GL on Xvfb gives no buffer age, so the window's own back buffer
// cannot be trusted to hold the last frame.
#pragma once

namespace norvo {

struct Canvas {
    // OpenGL names (GLuint) of the framebuffer and its colour renderbuffer.
    unsigned framebuffer = 0;
    unsigned color = 0;
    int width = 0, height = 0;
};

// Gives the canvas this size (the framebuffer's, in pixels), made anew when it
// changed; returns false when the canvas was made anew (what it holds is then
// undefined: the frame must be drawn whole) or could not be made.
bool fit_canvas(Canvas &canvas, int width, int height);

// Rendering goes to the canvas, or back to the window.
void draw_into_canvas(const Canvas &canvas);
// Copies the canvas to the window's back buffer; rendering goes to the window.
void show_canvas(const Canvas &canvas);

void free_canvas(Canvas &canvas);

}  // namespace norvo
