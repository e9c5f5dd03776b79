// Runs before the page is drawn, from what the last run left in local storage:
// a dark-theme user never sees a light frame while the settings load (the shell
// keeps this copy of the theme up to date).
try {
  if (localStorage.getItem("quillet-theme") === "dark") {
    document.documentElement.setAttribute("data-theme", "dark");
    document.documentElement.setAttribute("data-effective-theme", "dark");
  }
  // The home view's mascot of the last run, fetched while the page starts so
  // the view is drawn with it.
  const avatar = localStorage.getItem("quillet-avatar");
  if (avatar && /^\/assets\/[\w-]+\.png$/.test(avatar)) {
    const link = document.createElement("link");
    link.rel = "preload";
    link.setAttribute("as", "image");
    link.href = avatar;
    document.head.appendChild(link);
  }
} catch {
  // No local storage: the light default stands until the settings are read,
  // and the mascot comes when the view asks for it.
}

// Lets the style sheet leave out the font names this system cannot have.
if (/^Linux/.test(navigator.platform)) {
  document.documentElement.setAttribute("data-platform", "linux");
}
