// Runs before the page is drawn: a dark-theme user never sees a light frame
// while the settings load. The shell keeps this copy of the theme up to date.
try {
  if (localStorage.getItem("quillet-theme") === "dark") {
    document.documentElement.setAttribute("data-theme", "dark");
    document.documentElement.setAttribute("data-effective-theme", "dark");
  }
} catch {
  // No local storage: the light default stands until the settings are read.
}
