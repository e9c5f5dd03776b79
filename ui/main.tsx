import { render } from "preact";
import "./style/app.css";
import { App, beginStartupLoad } from "./views/App";

beginStartupLoad();
const root = document.getElementById("root");
if (root) render(<App />, root);
