#include "ui/windows/triggers_editor.h"

#include <imgui.h>

#include "account/sign_in_rules.h"
#include "core/console.h"
#include "log/logging.h"
#include "ui/widgets.h"
#include "ui/window_icon.h"
#include "ui/window_registry.h"
#include "ui/windows/text_fields.h"

namespace qv {

namespace {

void run_callback(const std::function<void()>& callback) {
    if (callback) callback();
}

bool reminder_due(const TriggersEditorApp& app) {
    const auto& c = app.callbacks;
    return c.is_export_reminder_shown && c.export_reminder_panel && !c.is_export_reminder_shown(app.database);
}

struct StoredRows {
    std::vector<EditorRow> rows;  // sorted
    std::optional<bool> has_sensitive;
    std::optional<bool> pin_stored;
};

// The stored triggers as editor rows (sensitive ones opened, or their placeholder) with the answers
// the gates are decided from. Fails only on a broken lock or an unreadable table.
Result<StoredRows> read_stored_rows(const DatabaseHandle& database, std::uint64_t& next_key) {
    StoredRows out;
    std::vector<MappingRecord> records;
    {
        auto conn = lock_database(database);
        if (!conn) return std::move(conn).error();
        auto all = get_all_mappings(**conn);
        if (!all) return std::move(all).error();
        records = std::move(*all);
    }

    for (const MappingRecord& record : records) {
        EditorRow row;
        row.id = record.id;
        row.trigger = record.trigger;
        row.is_sensitive = record.is_sensitive;
        row.replacement_format = record.replacement_format;
        row.key = next_key++;
        if (!record.is_sensitive) {
            row.replacement = record.replacement_plaintext.value_or("");
        } else {
            // The lock is taken afresh per row, so the keyboard hook is never kept waiting long.
            auto conn = lock_database(database);
            if (!conn) {
                print_err(conn.error().message());
                row.replacement = kLockErrorPlaceholder;
                row.replacement_unavailable = true;
            } else if (auto plain = decrypt_mapping_replacement(**conn, record); !plain) {
                print_err("Failed to decrypt sensitive mapping for trigger '" + record.trigger +
                          "': " + plain.error().message());
                row.replacement = kDecryptionErrorPlaceholder;
                row.replacement_unavailable = true;
            } else {
                row.replacement = plain->str();
            }
        }
        if (record.id)
            row.origin = EditorRowOrigin{*record.id, row.trigger, row.replacement, row.is_sensitive,
                                         row.replacement_format};
        out.rows.push_back(std::move(row));
    }
    sort_rows(out.rows);

    // The gates. Every unanswered question keeps the verification gate up (fails closed).
    if (auto conn = lock_database(database)) {
        if (auto s = has_sensitive_mappings(**conn)) out.has_sensitive = *s;
        if (auto p = has_pin(**conn)) out.pin_stored = *p;
    }
    for (const MappingRecord& record : records)
        if (record.is_sensitive) out.has_sensitive = true;
    return out;
}

void wipe_rows(std::vector<EditorRow>& rows) {
    for (EditorRow& row : rows) {
        ui::wipe_text(row.replacement);
        if (row.origin) ui::wipe_text(row.origin->replacement);
    }
}

}  // namespace

TriggersEditorApp::~TriggersEditorApp() {
    wipe_rows(rows);
    ui::wipe_text(edit_replacement);
    ui::wipe_text(add_replacement);
}

Result<TriggersEditorApp> load_mappings_for_editor(const DatabaseHandle& database, TriggersEditorCallbacks callbacks) {
    TriggersEditorApp app;
    app.database = database;
    app.callbacks = std::move(callbacks);
    auto stored = read_stored_rows(database, app.next_key);
    if (!stored) return std::move(stored).error();
    app.rows = std::move(stored->rows);
    decide_editor_gates(app.gates, stored->has_sensitive, stored->pin_stored);
    return app;
}

Status reload_editor_rows(TriggersEditorApp& app, bool decide_gates) {
    auto stored = read_stored_rows(app.database, app.next_key);
    if (!stored) return std::move(stored).error();
    wipe_rows(app.rows);
    app.rows = std::move(stored->rows);
    app.deleted_rows.clear();
    app.editing_index.reset();
    app.editing_key.reset();
    if (decide_gates) decide_editor_gates(app.gates, stored->has_sensitive, stored->pin_stored);
    return {};
}

void apply_table_requests(TriggersEditorApp& app, TableRequests requests) {
    TriggerTableState& table = app;
    if (apply_table_requests(table, std::move(requests), app.database, app.error)) app.stored_since_refresh = true;
}

std::optional<EditorCloudSignIn> editor_cloud_sign_in(const DatabaseHandle& database) {
    auto conn = lock_database(database);
    if (!conn) return std::nullopt;
    auto token = get_auth_token(**conn);
    if (!token || !token->has_value()) return std::nullopt;
    const AuthToken& t = **token;
    if (is_expired(t.expires_at)) return std::nullopt;
    return EditorCloudSignIn{t.id_token, t.uid};
}

Result<EditorChanges> collect_editor_changes(const TriggersEditorApp& app) {
    EditorChanges changes;
    changes.deleted = app.deleted_rows;
    for (const EditorRow& row : app.rows) {
        if (!row.origin) continue;  // every row is stored; one without an origin has nothing to compare
        const EditorRowOrigin& o = *row.origin;
        const bool replacement_changed = row.replacement != o.replacement;
        if (!replacement_changed && row.trigger == o.trigger && row.is_sensitive == o.is_sensitive &&
            row.replacement_format == o.replacement_format)
            continue;
        EditedMapping edit;
        edit.stored = StoredMappingKey{o.id, o.trigger};
        edit.trigger = row.trigger;
        edit.is_sensitive = row.is_sensitive;
        edit.replacement_format = row.replacement_format;
        if (row.replacement_unavailable && !replacement_changed) {
            // Its secret was never opened here, so the placeholder must not be stored over it.
            if (row.is_sensitive != o.is_sensitive)
                return Error("Cannot change trigger '" + row.trigger +
                             "': its replacement could not be decrypted");
            edit.keep_stored_replacement = true;
        } else {
            edit.replacement = SecretString(std::string_view(row.replacement));
        }
        changes.edited.push_back(std::move(edit));
    }
    return changes;
}

Status save_all_mappings(TriggersEditorApp& app) {
    auto changes = collect_editor_changes(app);
    if (!changes) return std::move(changes).error();
    auto conn = lock_database(app.database);
    if (!conn) return std::move(conn).error();
    QV_TRY_STATUS(save_mapping_changes(**conn, changes->deleted, changes->edited, app.rows.empty()));
    // What is stored now is what the window shows.
    app.deleted_rows.clear();
    for (EditorRow& row : app.rows)
        if (row.origin) {
            ui::wipe_text(row.origin->replacement);
            row.origin->trigger = row.trigger;
            row.origin->replacement = row.replacement;
            row.origin->is_sensitive = row.is_sensitive;
            row.origin->replacement_format = row.replacement_format;
        }
    return {};
}

void editor_save(TriggersEditorApp& app) {
    if (auto saved = save_all_mappings(app); !saved) {
        print_err("Failed to save to database: " + saved.error().full());
        app.error = "Failed to save to database: " + saved.error().message();
        return;
    }
    app.error.reset();
    if (app.rows.empty()) {
        if (auto conn = lock_database(app.database)) (void)set_setting(**conn, "user_cleared_triggers", "true");
    }
    app.stored_since_refresh = false;
    run_callback(app.callbacks.triggers_changed);
    run_callback(app.callbacks.after_save);
    bool any_sensitive = false;
    for (const EditorRow& row : app.rows) any_sensitive = any_sensitive || row.is_sensitive;
    if (any_sensitive && reminder_due(app)) app.export_reminder_pending = true;
    app.close_requested = true;
}

// ---- the window

namespace {

constexpr Rgba kFrameGrey{200, 200, 200};

// Draws `draw` as the only content: a fixed window of the given name at the centre.
template <class Draw>
void gate_window(const char* name, float width, Draw draw) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                             ImGuiWindowFlags_NoSavedSettings;
    // A given width keeps the window that wide (its height fits the content); none fits both.
    if (width > 0) ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Always);
    else flags |= ImGuiWindowFlags_AlwaysAutoResize;
    if (ImGui::Begin(name, nullptr, flags)) draw();
    ImGui::End();
}

// The frame the reminder's panel closes: it only notes the close, which the editor then carries
// out (or defers while a pull runs).
class ReminderFrame final : public ui::Frame {
public:
    ReminderFrame(ui::Frame& inner, bool& closed) : inner_(inner), closed_(closed) {}
    void close() override { closed_ = true; }
    bool close_requested() const override { return inner_.close_requested(); }
    void keep_open() override { inner_.keep_open(); }
    std::uint64_t frame_number() const override { return inner_.frame_number(); }
    std::optional<std::uintptr_t> texture(const std::string& n, const platform::RgbaImage& i) override {
        return inner_.texture(n, i);
    }

private:
    ui::Frame& inner_;
    bool& closed_;
};

// "Define Triggers", then the pull's progress line while one runs.
void editor_heading(const TriggersEditorApp& app) {
    ImGui::PushFont(theme_font(TextStyle::Heading));
    ImGui::TextUnformatted("Define Triggers");
    ImGui::PopFont();
    if (app.cloud_progress) {
        ui::vertical_space(4);
        ui::coloured_text(*app.cloud_progress, palette::kMutedText);
        ui::vertical_space(4);
    } else {
        ui::vertical_space(15);
    }
}

// The table in its grey frame; disabled while `pulling`.
TableRequests framed_table(TriggersEditorApp& app, bool pulling) {
    ImGui::PushStyleColor(ImGuiCol_Border, kFrameGrey.vec4());
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, ImGui::GetStyle().FrameRounding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 6));
    const float frame_height = std::max(180.0f, ImGui::GetContentRegionAvail().y - 80) + 12;
    TableRequests requests;
    if (pulling) ImGui::BeginDisabled();
    if (ImGui::BeginChild("##table_frame", ImVec2(0, frame_height), true, ImGuiWindowFlags_NoScrollbar))
        requests = editor_table(app);
    ImGui::EndChild();
    if (pulling) ImGui::EndDisabled();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    return requests;
}

void editor_error_line(const TriggersEditorApp& app) {
    if (app.error) {
        ui::vertical_space(4);
        ui::coloured_text(*app.error, kPinErrorRed);
    } else {
        ui::vertical_space(15);
    }
}

struct SaveBar {
    bool cancel = false;
    bool save = false;
};

// Cancel and Save at the right end of the row. Save takes the keyboard focus the first time it can
// be used, so Enter right after the window opens saves.
SaveBar editor_save_bar(TriggersEditorApp& app, bool pulling) {
    SaveBar pressed;
    ImGui::Dummy(ImVec2(std::max(0.0f, ImGui::GetContentRegionAvail().x - 220), 1));
    ImGui::SameLine(0, 0);
    pressed.cancel = cancel_button(ImVec2(100, 40));
    // While the opening pull runs, keyboard navigation's default focus may rest on Cancel: Enter
    // then does nothing, as it will save once the pull is done and Save has the focus.
    pressed.cancel = pressed.cancel || (!pulling && ui::enter_on_focused_item());
    ImGui::SameLine(0, 10);
    if (pulling) ImGui::BeginDisabled();
    pressed.save = primary_button("Save", ImVec2(100, 40));
    if (pulling) {
        ImGui::EndDisabled();
        pressed.save = false;
    } else if (!app.save_focus_given) {
        ui::focus_last_item();
        app.save_focus_given = true;
    } else {
        pressed.save = pressed.save || ui::enter_on_focused_item();
    }
    return pressed;
}

}  // namespace

TriggersEditorWindow::TriggersEditorWindow(TriggersEditorApp app)
    : app_(std::move(app)),
      gate_at_open_(app_.gates.pin_setup_required || app_.gates.pin_verification_required) {}

void TriggersEditorWindow::close(ui::Frame& frame) {
    // Triggers this window added were stored at once; the lookup learns them now at the latest.
    if (app_.stored_since_refresh) {
        app_.stored_since_refresh = false;
        run_callback(app_.callbacks.triggers_changed);
    }
    frame.close();
}

bool TriggersEditorWindow::start_pull() {
    if (!app_.callbacks.pull_from_cloud) return false;
    auto sign_in = editor_cloud_sign_in(app_.database);
    if (!sign_in) return false;
    // The worker gets its own copies: it never touches the window's record.
    if (!pull_.start([pull = app_.callbacks.pull_from_cloud, s = std::move(*sign_in)] {
            return pull(s.id_token, s.user_id);
        }))
        return false;
    app_.cloud_progress = kEditorPullProgress;
    return true;
}

bool TriggersEditorWindow::finish_pull(Status outcome, ui::Frame& frame) {
    app_.cloud_progress.reset();
    if (!outcome) debug_log("[EDITOR] Cloud pull failed (ignored): " + outcome.error().full());
    if (cancel_after_pull_) {
        if (outcome) {
            app_.stored_since_refresh = false;
            run_callback(app_.callbacks.triggers_changed);
        }
        close(frame);
        return true;
    }
    if (close_after_pull_) {
        close(frame);
        return true;
    }
    // The opening pull: show what the store holds now. Nothing could be edited meanwhile.
    if (auto reloaded = reload_editor_rows(app_, !gate_at_open_); !reloaded)
        print_err("Failed to reload triggers after the cloud pull: " + reloaded.error().message());
    return false;
}

void TriggersEditorWindow::on_cancel(ui::Frame& frame) {
    // A running (opening) pull serves as Cancel's pull.
    if (pull_.running() || start_pull()) {
        cancel_after_pull_ = true;
        return;
    }
    close(frame);
}

void TriggersEditorWindow::close_or_wait(ui::Frame& frame) {
    if (pull_.running())
        close_after_pull_ = true;
    else
        close(frame);
}

bool TriggersEditorWindow::follow_cloud_pull(ui::Frame& frame) {
    if (!open_pull_considered_) {
        open_pull_considered_ = true;
        (void)start_pull();
    }
    if (auto done = pull_.take_finished(); done && finish_pull(std::move(*done), frame)) return true;
    if (frame.close_requested()) {
        if (!pull_.running()) {
            close(frame);
            return true;
        }
        // The pull runs on: the window closes when it is done.
        frame.keep_open();
        close_after_pull_ = true;
    }
    // Waiting for the pull before closing: only the progress line.
    if (cancel_after_pull_ || close_after_pull_) {
        ui::CentralPanel panel;
        ui::vertical_space(15);
        ui::coloured_text(app_.cloud_progress.value_or(kEditorPullProgress), palette::kMutedText);
        return true;
    }
    return false;
}

bool TriggersEditorWindow::export_reminder_gate(ui::Frame& frame) {
    TriggersEditorApp& app = app_;
    if (!app.export_reminder_pending || !reminder_due(app)) return false;
    bool closed = false;
    ReminderFrame reminder_frame(frame, closed);
    {
        ui::CentralPanel panel;
    }
    gate_window("\xE2\x9A\xA0\xEF\xB8\x8F Export Reminder", 420, [&] {
        app.callbacks.export_reminder_panel(app.database, app.export_reminder_pending, app.close_requested,
                                            reminder_frame);
    });
    if (closed) close_or_wait(frame);
    return true;
}

bool TriggersEditorWindow::pin_gates(ui::Frame& frame) {
    EditorPinGates& gates = app_.gates;
    if (!gates.pin_setup_required && !gates.pin_verification_required) return false;
    {
        ui::CentralPanel panel;
    }
    bool cancelled = false;
    if (gates.pin_setup_required)
        gate_window("\xF0\x9F\x94\x90 PIN Setup Required", 0,
                    [&] { cancelled = pin_setup_required_panel(app_.database, gates); });
    else
        gate_window("\xF0\x9F\x94\x90 PIN Verification Required", 0,
                    [&] { cancelled = pin_verification_panel(app_.database, gates); });
    if (cancelled) close_or_wait(frame);
    return true;
}

void TriggersEditorWindow::editor_panel(ui::Frame& frame) {
    TriggersEditorApp& app = app_;
    // While the opening pull runs, the rows are shown read-only and Save is disabled: they are read
    // again when it ends.
    const bool pulling = app.cloud_progress.has_value();
    ui::CentralPanel panel;
    editor_heading(app);
    sort_rows(app.rows);
    // Keep the open edit on its row after the sort.
    if (app.editing_key) app.editing_index = row_index(app.rows, *app.editing_key);
    TableRequests requests = framed_table(app, pulling);
    if (!pulling) apply_table_requests(app, std::move(requests));
    editor_error_line(app);
    const SaveBar pressed = editor_save_bar(app, pulling);
    if (pressed.cancel) {
        on_cancel(frame);
        return;
    }
    if (pressed.save) editor_save(app);
}

void TriggersEditorWindow::update(ui::Frame& frame) {
    ImGui::GetStyle() = apply_theme_visuals();
    if (follow_cloud_pull(frame)) return;
    if (export_reminder_gate(frame)) return;
    // Close once the reminder is out of the way.
    if (app_.close_requested) {
        close_or_wait(frame);
        return;
    }
    if (pin_gates(frame)) return;
    editor_panel(frame);
}

ui::WindowOptions triggers_editor_window_options() {
    auto options = program_window_options("Triggers", {600, 450}, true);
    options.position = from_bottom_right(620, 550);
    return options;
}

std::unique_ptr<ui::WindowApp> create_triggers_editor_app(TriggersEditorApp app) {
    setup_fonts();
    return std::make_unique<TriggersEditorWindow>(std::move(app));
}

Status open_triggers_window(TriggersEditorApp app) {
    const auto id = register_window(WindowKind::TriggersEditor);
    auto ran = ui::run_window(triggers_editor_window_options(),
                              [&app] { return create_triggers_editor_app(std::move(app)); });
    if (id) unregister_window(*id);
    if (!ran) return Error("Failed to run triggers editor: " + ran.error().message());
    return {};
}

}  // namespace qv
