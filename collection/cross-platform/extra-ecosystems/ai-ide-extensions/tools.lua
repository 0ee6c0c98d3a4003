-- The AI coding assistants whose IDE extensions both phases recognise.
-- vscode_prefix: the extension directory's name before its version digits;
-- jetbrains_dir: the JetBrains plug-in directory holding META-INF/plugin.xml.
return {
  { name = "continue", namespace = "continue-dev", vscode_prefix = "continue.continue-", jetbrains_dir = "continue" },
  { name = "cody", namespace = "sourcegraph", vscode_prefix = "sourcegraph.cody-ai-", jetbrains_dir = "Sourcegraph" },
  { name = "cline", namespace = "cline", vscode_prefix = "tormaquelin.claude-dev-" },
}
