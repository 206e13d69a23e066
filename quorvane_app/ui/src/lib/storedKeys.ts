// Keys of the page's own storage that the first screen is drawn from.
export const SIDEBAR_KEY = 'quorvane.sidebar-collapsed';
export const PROJECTS_VIEW_KEY = 'quorvane.projects-view';
