// Outside pages the settings view opens in the user's browser (build configuration).
export const API_KEYS_PAGE_URL = "https://platform.openai.com/api-keys";
export const SOURCE_REPOSITORY_URL = "https://github.com/brindle/quillet";
