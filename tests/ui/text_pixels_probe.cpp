// Wrapped text on a real OpenGL renderer at scales 1, 1.25, 1.5 and 2: a text
// at 11.5 points wrapped on two lines (its second line between two pixels before
// snapping), and its second line drawn alone at a whole-pixel position. The
// second line's glyphs must come out pixel for pixel as the lone line's: no row
// lost or doubled. Needs a display (the test's Xvfb); writes one screenshot per
// scale into the folder given, and exits 1 when a line differs.
//
//     text_pixels_probe ARTEFACT_DIR
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <stb/stb_image_write.h>

#include "ui/pixel_snap.h"
#include "ui/ui.h"

namespace {

constexpr float SIZE = 11.5f;
constexpr float LEFT = 8;        // points: a whole pixel at every scale tried
constexpr float WRAPPED_TOP = 8;
constexpr float ALONE_TOP = 80;
constexpr int WIDTH = 520, HEIGHT = 110;  // points
const std::string SECOND = "espace client Norvo Télécom (prend en charge 1 ou plusieurs lignes automatiquement).";

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;  // top row first
    unsigned char at(int x, int y, int c) const { return rgba[static_cast<std::size_t>((y * width + x) * 4 + c)]; }
};

void draw_frame()
{
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##probe", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar();
    // Two lines exactly: the second fills the wrap width, and the first (no
    // letter below its baseline) is as long as it can be before "espace" goes
    // to the second line.
    const float wrap = norvo::ui::text_width(SECOND, SIZE, false) + 2;
    std::string first = "Colle le lien de votre";
    while (norvo::ui::text_width(first + " espace", SIZE, false) <= wrap)
        first += " le";
    ImGui::SetCursorPos(ImVec2(LEFT, WRAPPED_TOP));
    ImGui::PushTextWrapPos(LEFT + wrap);
    norvo::ui::text_wrapped(first + " " + SECOND, SIZE, false, IM_COL32_WHITE);
    ImGui::PopTextWrapPos();
    ImGui::SetCursorPos(ImVec2(LEFT, ALONE_TOP));
    norvo::ui::text(SECOND, SIZE, false, IM_COL32_WHITE);
    ImGui::End();
}

// One frame at `scale`, read back from an offscreen framebuffer.
Image render(float scale)
{
    ImGui::CreateContext();
    norvo::ui::UiData data;
    norvo::ui::install(data);
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    Image image;
    if (!norvo::ui::bake_fonts(data, scale, {{13.5f, false}, {SIZE, false}})) {
        std::fprintf(stderr, "font files missing\n");
        ImGui::DestroyContext();
        return image;
    }
    image.width = static_cast<int>(std::lround(WIDTH * scale));
    image.height = static_cast<int>(std::lround(HEIGHT * scale));
    io.DisplaySize = ImVec2(static_cast<float>(image.width) / scale, static_cast<float>(image.height) / scale);
    io.DisplayFramebufferScale = ImVec2(scale, scale);

    GLuint target = 0, framebuffer = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);

    ImGui_ImplOpenGL3_Init("#version 330");
    ImGui_ImplOpenGL3_NewFrame();
    // As the window samples the font texture: the nearest texel.
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(io.Fonts->TexID)));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    ImGui::NewFrame();
    norvo::ui::begin_frame();
    draw_frame();
    ImGui::Render();
    norvo::ui::snap_text_to_pixels(*ImGui::GetDrawData(), io.Fonts->TexID, scale);

    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, image.width, image.height);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    std::vector<unsigned char> bottom_up(static_cast<std::size_t>(image.width * image.height * 4));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    image.rgba.resize(bottom_up.size());
    const std::size_t row = static_cast<std::size_t>(image.width * 4);
    for (int y = 0; y < image.height; ++y)
        std::copy_n(&bottom_up[static_cast<std::size_t>(image.height - 1 - y) * row], row,
                    &image.rgba[static_cast<std::size_t>(y) * row]);

    ImGui_ImplOpenGL3_Shutdown();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &target);
    ImGui::DestroyContext();
    return image;
}

// True when the rows [top, top + rows) of `image` equal the rows from `other`.
bool same_rows(const Image &image, int top, int other, int rows)
{
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < 3; ++c)
                if (image.at(x, top + y, c) != image.at(x, other + y, c))
                    return false;
    return true;
}

// The number of rows holding ink in [top, top + rows).
int inked_rows(const Image &image, int top, int rows)
{
    int count = 0;
    for (int y = top; y < top + rows; ++y)
        for (int x = 0; x < image.width; ++x)
            if (image.at(x, y, 0) > 0) {
                ++count;
                break;
            }
    return count;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: text_pixels_probe ARTEFACT_DIR\n");
        return 2;
    }
    if (!glfwInit())
        return 2;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow *window = glfwCreateWindow(64, 64, "text pixels", nullptr, nullptr);
    if (window == nullptr)
        return 2;
    glfwMakeContextCurrent(window);

    int failures = 0;
    for (const float scale : {1.0f, 1.25f, 1.5f, 2.0f}) {
        const Image image = render(scale);
        if (image.rgba.empty())
            return 2;
        char name[64];
        std::snprintf(name, sizeof name, "/wrapped-text-%.2f.png", static_cast<double>(scale));
        stbi_write_png((std::string(argv[1]) + name).c_str(), image.width, image.height, 4, image.rgba.data(),
                       image.width * 4);
        // The lone line's band, and the wrapped second line's, a pixel wider
        // either way; the lone line must be found there row for row.
        const int rows = static_cast<int>(std::ceil(SIZE * scale)) + 2;
        const int alone = static_cast<int>(std::floor(ALONE_TOP * scale)) - 1;
        const int second = static_cast<int>(std::floor((WRAPPED_TOP + SIZE) * scale)) - 1;
        bool found = false;
        for (int dy = -1; dy <= 2 && !found; ++dy)
            found = same_rows(image, second + dy, alone, rows);
        std::printf("scale %.2f: lone line %d inked rows, wrapped second line %d: %s\n", static_cast<double>(scale),
                    inked_rows(image, alone, rows), inked_rows(image, second, rows + 1),
                    found ? "same pixels" : "DIFFERENT pixels");
        failures += found ? 0 : 1;
    }
    glfwDestroyWindow(window);
    glfwTerminate();
    return failures == 0 ? 0 : 1;
}
