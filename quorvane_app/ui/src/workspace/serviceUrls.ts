// The service's and the maker's addresses: build settings, with the public
// ones as defaults.
export const SERVICE_BASE_URL: string = import.meta.env.VITE_QUORVANE_SERVICE_URL ?? 'https://api.quorvane.app';
export const HELP_CENTER_URL: string = import.meta.env.VITE_QUORVANE_HELP_URL ?? 'https://quorvane.app/help';
export const WEBSITE_URL: string = import.meta.env.VITE_QUORVANE_WEBSITE_URL ?? 'https://quorvane.app';
export const COMMUNITY_URL: string = import.meta.env.VITE_QUORVANE_COMMUNITY_URL ?? 'https://discord.gg/quorvane';
export const CONTACT_EMAIL: string = import.meta.env.VITE_QUORVANE_CONTACT_EMAIL ?? 'hello@quorvane.app';
