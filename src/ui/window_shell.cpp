#include "ui/window_shell.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/theme.h"

namespace qv::ui {

CentralPanel::CentralPanel() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(vp->WorkSize);
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings |
                                        ImGuiWindowFlags_NoBringToFrontOnFocus;
    visible_ = ImGui::Begin("##central_panel", nullptr, kFlags);
    // The window's own outline is drawn by Begin in the style's light border; the widgets at rest
    // inside take the strong one.
    ImGui::PushStyleColor(ImGuiCol_Border, palette::kStrongBorder.vec4());
}

CentralPanel::~CentralPanel() {
    ImGui::PopStyleColor();
    ImGui::End();
}

bool key_pressed(UiKey key) {
    switch (key) {
        case UiKey::Enter:
            return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                   ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
        case UiKey::Escape: return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
        case UiKey::Tab: return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab), false);
        case UiKey::Space: return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Space), false);
    }
    return false;
}

void focus_last_item() {
    ImGuiContext& g = *GImGui;
    if (g.LastItemData.ID == 0 || !g.CurrentWindow) return;
    ImGui::FocusWindow(g.CurrentWindow);
    ImGui::SetFocusID(g.LastItemData.ID, g.CurrentWindow);
    // A window that appears this frame asks for its first item to take the focus at the next frame;
    // that request must not undo this choice.
    g.NavInitRequest = false;
    g.NavInitResultId = 0;
    // Show the focus outline, as a keyboard focus would.
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = false;
}

void configure_new_context() {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // the windows store nothing of their own
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
}

Status run_window(const WindowOptions& options, const AppCreator& create) {
    return window_host().run(options, [&create]() -> std::unique_ptr<WindowApp> {
        configure_new_context();
        return create ? create() : nullptr;
    });
}

}  // namespace qv::ui
