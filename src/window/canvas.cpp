/*
 * Owns the GL objects behind the offscreen picture and copies it to the window. A frame calls
 * fit_canvas, then draw_into_canvas, renders, and ends with show_canvas; all of it needs the
 * window's GL context to be current.
 */
#include "window/canvas.h"

// Framebuffer objects are OpenGL 3.0: their functions come from glext.h.
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

namespace norvo {

void free_canvas(Canvas &canvas)
{
    if (canvas.framebuffer != 0)
        glDeleteFramebuffers(1, &canvas.framebuffer);
    if (canvas.color != 0)
        glDeleteRenderbuffers(1, &canvas.color);
    // Zeroing the names makes a second call harmless and forces the next fit_canvas to build anew.
    canvas = {};
}

bool fit_canvas(Canvas &canvas, int width, int height)
{
    if (canvas.framebuffer != 0 && canvas.width == width && canvas.height == height)
        return true;
    // Freed before the size check, so a window shrunk to 0 × 0 leaves an empty canvas.
    free_canvas(canvas);
    if (width <= 0 || height <= 0)
        return false;
    glGenRenderbuffers(1, &canvas.color);
    glBindRenderbuffer(GL_RENDERBUFFER, canvas.color);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenFramebuffers(1, &canvas.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, canvas.framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, canvas.color);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
        free_canvas(canvas);
        return false;
    }
    // The size is recorded only once the framebuffer is complete, so a failed attempt is tried
    // again next time.
    canvas.width = width;
    canvas.height = height;
    return false;
}

void draw_into_canvas(const Canvas &canvas)
{
    // An empty canvas has name 0, which GL takes as the window's own framebuffer.
    glBindFramebuffer(GL_FRAMEBUFFER, canvas.framebuffer);
}

void show_canvas(const Canvas &canvas)
{
    glBindFramebuffer(GL_READ_FRAMEBUFFER, canvas.framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Source and target have the same size, so pixels are copied one to one. The blit obeys the
    // scissor test: one left enabled would crop the copy.
    glBlitFramebuffer(0, 0, canvas.width, canvas.height, 0, 0, canvas.width, canvas.height, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace norvo
