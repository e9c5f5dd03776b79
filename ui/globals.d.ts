// Build-time constant: the OpenAI API's base address (scheme, host, optional port).
declare const __QUILLET_OPENAI_BASE_URL__: string;
