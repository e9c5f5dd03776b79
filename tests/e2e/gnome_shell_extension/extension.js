/* Test-only hand inside GNOME Shell for quillet's end-to-end tests, on the
 * shell's own connection (org.gnome.Shell, /org/quillet/TestShell). */
const { Gio, Shell } = imports.gi;
const Main = imports.ui.main;

const IFACE = `<node><interface name="org.quillet.TestShell">
  <method name="HideOverview"/>
  <method name="Focus"><arg type="u" direction="in"/><arg type="b" direction="out"/></method>
  <method name="FocusedPid"><arg type="u" direction="out"/></method>
  <method name="Screenshot"><arg type="s" direction="in"/></method>
  <method name="RemoteAccessActive"><arg type="i" direction="out"/></method>
</interface></node>`;

class TestShell {
  constructor() {
    this._active = 0;
    // Every remote-access session (the "screen shared" icon's source).
    const controller = global.backend.get_remote_access_controller();
    this._handleId = controller.connect("new-handle", (_c, handle) => {
      this._active += 1;
      handle.connect("stopped", () => {
        this._active -= 1;
      });
    });
    this._controller = controller;
  }

  destroy() {
    this._controller.disconnect(this._handleId);
  }

  HideOverview() {
    Main.overview.hide();
  }

  Focus(pid) {
    const win = global
      .get_window_actors()
      .map((actor) => actor.meta_window)
      .find((w) => w.get_pid() === pid);
    if (!win) return false;
    Main.activateWindow(win);
    return true;
  }

  FocusedPid() {
    const win = global.display.focus_window;
    return win ? win.get_pid() : 0;
  }

  ScreenshotAsync([path], invocation) {
    const shooter = new Shell.Screenshot();
    const stream = Gio.File.new_for_path(path).replace(null, false, Gio.FileCreateFlags.NONE, null);
    shooter.screenshot(false, stream, (source, result) => {
      try {
        source.screenshot_finish(result);
        stream.close(null);
        invocation.return_value(null);
      } catch (error) {
        invocation.return_error_literal(Gio.DBusError, Gio.DBusError.FAILED, String(error));
      }
    });
  }

  RemoteAccessActive() {
    return this._active;
  }
}

class Extension {
  enable() {
    this._impl = new TestShell();
    this._exported = Gio.DBusExportedObject.wrapJSObject(IFACE, this._impl);
    this._exported.export(Gio.DBus.session, "/org/quillet/TestShell");
    // The shell starts in the overview, whose search entry holds the keyboard.
    if (Main.layoutManager._startingUp) {
      this._startup = Main.layoutManager.connect("startup-complete", () => Main.overview.hide());
    } else {
      Main.overview.hide();
    }
  }

  disable() {
    if (this._startup) Main.layoutManager.disconnect(this._startup);
    this._exported.unexport();
    this._impl.destroy();
  }
}

function init() {
  return new Extension();
}
