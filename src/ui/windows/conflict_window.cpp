/*
 * Shows sync conflicts one at a time, with the local and cloud versions side by side, and passes
 * the user's choices to a queue. The record's current index drives everything: the panel draws
 * that conflict, answer_current stores the choice and moves the index on, and update closes the
 * window once the index passes the end or the user cancels. Choices leave through write_answers,
 * not through the result of open_conflict_window.
 */
#include "ui/windows/conflict_window.h"

#include <imgui.h>

#include "core/utf.h"
#include "sync/time_text.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "ui/window_icon.h"
#include "ui/window_registry.h"

namespace qv {

namespace {

constexpr std::size_t kShownBytes = 200;

// "%Y-%m-%d %H:%M:%S" of a UTC instant.
std::string utc_text(const sync::Instant& t) {
    std::string s = sync::format_rfc3339(sync::Instant{t.seconds, 0});
    // In "2024-05-01T12:34:56Z" the date fills bytes 0 to 9 and the time bytes 11 to 18. The fixed
    // offsets rely on a four-digit year.
    return s.substr(0, 10) + " " + s.substr(11, 8);
}

class ConflictWindow final : public ui::WindowApp {
public:
    explicit ConflictWindow(ConflictResolutionApp app) : app_(std::move(app)) {}

    void update(ui::Frame& frame) override {
        ImGui::GetStyle() = apply_theme_visuals();
        {
            ui::CentralPanel panel;
            // With nothing to show the panel stays blank, and the test at the end of update closes
            // the window; an empty list therefore closes on its first frame.
            if (!app_.conflicts.empty() && !app_.closed && app_.current < app_.conflicts.size()) {
                ImGui::SetNextWindowSize(ImVec2(600, 400), ImGuiCond_FirstUseEver);
                if (ImGui::Begin("Conflict Resolution", nullptr, ImGuiWindowFlags_NoCollapse)) conflict_panel();
                // End must be called even when Begin returns false, so it stays outside the
                // condition.
                ImGui::End();
            }
        }
        // Runs before the close test, so the answer that finishes the list is handed over in the
        // window's last frame. Cancelling does not withdraw earlier answers.
        write_answers(app_);
        if (app_.closed || app_.current >= app_.conflicts.size()) frame.close();
    }

private:
    void version_column(const char* heading, const sync::Json& value, const sync::Instant& updated) {
        ImGui::TextUnformatted(heading);
        ImGui::Separator();
        ImGui::TextUnformatted(("Updated: " + utc_text(updated)).c_str());
        ui::vertical_space(5);
        bool cut = false;
        const std::string text = version_text(value, cut);
        ImGui::TextUnformatted(text.c_str());
        if (cut) ImGui::TextUnformatted("...");
    }

    void conflict_panel() {
        const auto& c = app_.conflicts[app_.current];
        ImGui::TextUnformatted(conflict_heading(app_).c_str());
        ImGui::Separator();
        ImGui::TextUnformatted(("Document: " + c.document_id() + " (" + c.document_type + ")").c_str());
        ui::vertical_space(10);
        if (ImGui::BeginTable("##versions", 2, ImGuiTableFlags_BordersInnerV)) {
            ImGui::TableNextColumn();
            version_column("Local Version", c.local_value, c.local_updated_at);
            ImGui::TableNextColumn();
            version_column("Cloud Version", c.cloud_value, c.cloud_updated_at);
            ImGui::EndTable();
        }
        ui::vertical_space(20);
        const bool mapping = c.document_type == "mapping";
        // Clicks are kept in flags and acted on after the row is drawn, so the index does not move
        // while this conflict is still being drawn.
        const bool local = primary_button("Use Local", ImVec2(120, 40));
        ImGui::SameLine(0, 8);
        const bool cloud = primary_button("Use Cloud", ImVec2(120, 40));
        bool both = false;
        if (mapping) {
            ImGui::SameLine(0, 8);
            both = secondary_button("Keep Both", ImVec2(120, 40));
        }
        ImGui::SameLine();
        // Pushes Cancel to the right edge: with 500 pixels left it moves 400. In a narrow window
        // it simply follows the other buttons.
        const float right = ImGui::GetContentRegionAvail().x - 100;
        if (right > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + right);
        const bool cancel = cancel_button(ImVec2(100, 40));
        if (local)
            answer_current(app_, sync::ConflictChoice::UseLocal);
        else if (cloud)
            answer_current(app_, sync::ConflictChoice::UseCloud);
        else if (both)
            answer_current(app_, sync::ConflictChoice::KeepBoth);
        else if (cancel)
            app_.closed = true;
    }

    ConflictResolutionApp app_;
};

// Sorted-key, two-space JSON text (nlohmann's objects are ordered by key).
std::string pretty(const sync::Json& value) { return value.dump(2, ' ', false, sync::Json::error_handler_t::replace); }

}  // namespace

void answer_current(ConflictResolutionApp& app, sync::ConflictChoice choice) {
    if (app.current >= app.conflicts.size()) return;
    // Answers are keyed by trigger, so a later conflict with the same trigger replaces the earlier
    // choice. The key must be read before the index moves.
    app.answers[app.conflicts[app.current].trigger] = choice;
    ++app.current;
    if (app.current >= app.conflicts.size()) app.closed = true;
}

void write_answers(const ConflictResolutionApp& app) {
    // Called every frame with the whole map, so record_decision receives the same answers
    // repeatedly and has to tolerate that.
    for (const auto& [trigger, choice] : app.answers) app.queue->record_decision({trigger, choice});
}

std::string version_text(const sync::Json& value, bool& cut) {
    std::string text = pretty(value);
    // Text of exactly 200 bytes is shown whole. The limit counts bytes, and the JSON keeps
    // non-ASCII characters unescaped, so a cut can land inside one.
    cut = text.size() > kShownBytes;
    if (!cut) return text;
    std::size_t end = kShownBytes;
    // Back to the start of a character when byte 200 falls inside one.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // If a three-byte character fills bytes 199 to 201, end steps back from 200 to 199 and the
    // character is dropped whole.
    return text.substr(0, end);
}

std::string conflict_heading(const ConflictResolutionApp& app) {
    // The index counts from zero: 0 with three conflicts gives "Conflict 1 of 3".
    return "Conflict " + std::to_string(app.current + 1) + " of " + std::to_string(app.conflicts.size());
}

ui::WindowOptions conflict_window_options() {
    auto options = program_window_options("Resolve Sync Conflicts", {700, 500}, true);
    options.position = from_bottom_right(720, 600);
    return options;
}

std::unique_ptr<ui::WindowApp> create_conflict_resolution_app(ConflictResolutionApp app) {
    setup_fonts();
    return std::make_unique<ConflictWindow>(std::move(app));
}

Status open_conflict_window(ConflictResolutionApp app) {
    // The creator moves the record out, so app must not be used after the run.
    auto ran = ui::run_window(conflict_window_options(), [&app] { return create_conflict_resolution_app(std::move(app)); });
    if (!ran) return Error("Failed to run conflict resolution dialog: " + ran.error().message());
    return {};
}

}  // namespace qv
